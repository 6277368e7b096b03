#pragma once

#include "core/ConnectionDiagnosis.h"
#include "core/NetworkQualityMonitor.h"
#include "ui/AppPalette.h"

#include <QColor>
#include <QString>
#include <vector>

// The dashboard's plain-language judgements: the activity rows with their grades, the overview
// sentences and how a grade is presented. Pure functions of the figures read at one render.
namespace verdicts {

// One activity row with its grade.
struct QuickActionStatus {
    // Best to worst.
    enum class Severity { smooth, good, okay, watch, risky };
    QString title;
    QString icon;
    Severity severity = Severity::smooth;
    bool operator==(const QuickActionStatus&) const = default;
};
using Severity = QuickActionStatus::Severity;

// The everyday rows, then the meeting rows, each set in display order.
enum class OutcomeRowKind {
    browsing,
    aiChats,
    streaming,
    calls,
    gaming,
    joining,
    talking,
    cameraOn,
    screenShare,
    uploadingFiles
};
QString title(OutcomeRowKind kind);
QString icon(OutcomeRowKind kind);
const std::vector<OutcomeRowKind>& rowKinds(bool meetingMode);

using CheckFigures = NetworkQualityMonitor::CheckFigures;

// The figures the verdicts are computed from: the check's, and whether the diagnosis saw streaming.
struct VerdictFigures {
    CheckFigures check;
    bool streamingSeen = false;
    // The monitor's figures with the diagnosis's measurements in their place when it has them.
    static VerdictFigures from(const ConnectionDiagnosis& diagnosis, const NetworkQualityMonitor& monitor);
};

// The check's figures with throughput, responsiveness and loaded latency as the diagnosis measured
// them.
CheckFigures withMeasurements(CheckFigures figures, const ConnectionDiagnosis::Measurements& measurements);
// The worse of the two pings' losses, a missing one counting as 0; an unreadable one (NaN) on either
// side stays unreadable rather than losing to the other.
double lossPercent(const CheckFigures& figures);
// The DNS lookup time, a missing one counting as 0 (which the rules read as "not slow").
double dnsMs(const CheckFigures& figures);

// The first rule of the kind that holds decides; a figure that is not a number never earns a
// better grade.
Severity outcomeSeverity(OutcomeRowKind kind, const VerdictFigures& figures);
// The five rows of the everyday or the meeting set, in order.
std::vector<QuickActionStatus> practicalStatuses(const VerdictFigures& figures, bool meetingMode);
// The grade of the overview symbol and its sentences.
Severity heroSeverity(const VerdictFigures& figures, bool meetingMode);

// Everything the overview sentences depend on, read at one render.
struct OverviewInputs {
    bool isRunning = false;
    bool hasResult = false;
    bool meetingMode = false;
    bool isPreliminaryResult = false;
    double downloadMbps = 0; // the monitor's published figures
    double uploadMbps = 0;
    double reliabilityScore = 0; // 0 to 100
    VerdictFigures figures;      // from a diagnosis read for this render
};
OverviewInputs overviewInputs(const NetworkQualityMonitor& monitor, const ConnectionDiagnosis& diagnosis,
                              bool isRunning, bool hasResult, bool meetingMode);
QString reliabilityPrimarySentence(const OverviewInputs& inputs);
QString reliabilitySecondarySentence(const OverviewInputs& inputs);
// The score out of ten, clamped to 0 to 10.
double scoreOutOfTen(double reliabilityScore);
// "live-primary-7.3" and "live-secondary-7.3": a new identity fades its line in anew.
QString primaryLineIdentity(double reliabilityScore);
QString secondaryLineIdentity(double reliabilityScore);

// The rows split into "May be unstable" (worse than good) and "Should work" / "Looks stable".
struct StatusSection {
    QString title;
    std::vector<QuickActionStatus> statuses;
    bool operator==(const StatusSection&) const = default;
};
std::vector<StatusSection> practicalRowsGroup(const std::vector<QuickActionStatus>& statuses);
// The call overview's sentence in meeting mode.
QString meetingOverviewSentence(const VerdictFigures& figures);

// Presentation of a grade.
QColor severityColor(Severity severity, ui::ColorScheme scheme);
QString verdictWord(Severity severity);
QString verdictSymbol(Severity severity);
QString heroSymbol(Severity severity);
// Smooth and good rows show only the check mark.
bool showsVerdictWord(Severity severity);

} // namespace verdicts
