/*
 * Turns the monitor's check figures, with a diagnosis's measurements taking precedence when
 * present, into graded activity rows, an overview grade and overview sentences, and maps each
 * grade to a colour, word and symbol. VerdictFigures::from gathers the figures, outcomeSeverity
 * applies each kind's thresholds, and practicalStatuses, heroSeverity and the sentence builders
 * all grade through it. Both overview lines come from one call to overviewSentences, so they
 * always belong to the same branch. No state is kept apart from the two row lists that rowKinds
 * builds once.
 */
#include "ui/Views/Verdicts.h"

#include "ui/Views/PrintfFormat.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>

// The activity verdicts and the overview sentences. Every comparison is written as "figure meets
// the limit", so a figure that is not a number fails every limit and never earns a better grade.

namespace verdicts {

using Kind = OutcomeRowKind;

// Every enumerator has a case; the empty return after the switch only runs for a value outside the
// enum.
QString title(OutcomeRowKind kind) {
    switch (kind) {
    case Kind::browsing:
        return QStringLiteral("Browsing");
    case Kind::aiChats:
        return QStringLiteral("AI chats");
    case Kind::streaming:
        return QStringLiteral("Streaming");
    case Kind::calls:
        return QStringLiteral("Calls");
    case Kind::gaming:
        return QStringLiteral("Gaming / live");
    case Kind::joining:
        return QStringLiteral("Joining");
    case Kind::talking:
        return QStringLiteral("Talking");
    case Kind::cameraOn:
        return QStringLiteral("Camera on");
    case Kind::screenShare:
        return QStringLiteral("Screen share");
    case Kind::uploadingFiles:
        return QStringLiteral("Uploading files");
    }
    return {};
}

// Calls and cameraOn share the same icon name.
QString icon(OutcomeRowKind kind) {
    switch (kind) {
    case Kind::browsing:
        return QStringLiteral("globe");
    case Kind::aiChats:
        return QStringLiteral("message.fill");
    case Kind::streaming:
        return QStringLiteral("play.rectangle.fill");
    case Kind::calls:
        return QStringLiteral("video.fill");
    case Kind::gaming:
        return QStringLiteral("gamecontroller.fill");
    case Kind::joining:
        return QStringLiteral("person.fill");
    case Kind::talking:
        return QStringLiteral("mic.fill");
    case Kind::cameraOn:
        return QStringLiteral("video.fill");
    case Kind::screenShare:
        return QStringLiteral("rectangle.on.rectangle");
    case Kind::uploadingFiles:
        return QStringLiteral("square.and.arrow.up");
    }
    return {};
}

// Returns a reference to a function-local static that is built on the first call, so a caller can
// keep the reference. Each set holds five kinds in display order.
const std::vector<OutcomeRowKind>& rowKinds(bool meetingMode) {
    static const std::vector<Kind> everyday{Kind::browsing, Kind::aiChats, Kind::streaming, Kind::calls,
                                            Kind::gaming};
    static const std::vector<Kind> meeting{Kind::joining, Kind::talking, Kind::cameraOn, Kind::screenShare,
                                           Kind::uploadingFiles};
    return meetingMode ? meeting : everyday;
}

// Throughput, responsiveness and p95 latency are replaced only when the diagnosis has
// measurements; loss and DNS always stay the monitor's. Without measurements, streamingSeen stays
// false.
VerdictFigures VerdictFigures::from(const ConnectionDiagnosis& diagnosis,
                                    const NetworkQualityMonitor& monitor) {
    VerdictFigures f{monitor.checkFigures()};
    if (diagnosis.measurements) {
        const auto& m = *diagnosis.measurements;
        f.check = withMeasurements(std::move(f.check), m);
        f.streamingSeen = m.observedHDStreamingTraffic || m.observed4KStreamingTraffic;
    }
    return f;
}

// Takes the figures by value and returns the changed copy, so the caller's figures are untouched
// and the other fields pass through unchanged.
CheckFigures withMeasurements(CheckFigures figures, const ConnectionDiagnosis::Measurements& measurements) {
    figures.downloadMbps = measurements.downloadMbps;
    figures.uploadMbps = measurements.uploadMbps;
    figures.responsiveness = measurements.responsiveness;
    figures.loadedLatencyP95Ms = measurements.loadedLatencyP95Ms;
    return figures;
}

// Example: gateway 1.5 and internet missing gives max(1.5, 0) = 1.5. The explicit NaN test is
// needed because std::max keeps its first argument when the comparison is false, so a NaN on the
// internet side alone would otherwise be dropped.
double lossPercent(const CheckFigures& figures) {
    const double gateway = figures.gatewayPacketLossPercent.value_or(0);
    const double internet = figures.internetPacketLossPercent.value_or(0);
    return (std::isnan(gateway) || std::isnan(internet)) ? std::nan("") : std::max(gateway, internet);
}

double dnsMs(const CheckFigures& figures) {
    return figures.dnsLookupMs.value_or(0);
}

// Within each kind, the risky tests and the best-grade tests run in the order written. Example for
// browsing: down 10, loss 2, dns 500 fails smooth, because 500 is neither under 350 nor 0. loss <
// 25 and down >= 3 then hold, so the result is watch.
Severity outcomeSeverity(OutcomeRowKind kind, const VerdictFigures& f) {
    const double down = f.check.downloadMbps;
    const double up = f.check.uploadMbps;
    const double rpm = static_cast<double>(f.check.responsiveness);
    const double p95 = f.check.loadedLatencyP95Ms;
    const double loss = lossPercent(f.check);
    const double dns = dnsMs(f.check);

    switch (kind) {
    case Kind::browsing:
    case Kind::joining:
        // dns == 0 is the value dnsMs gives a missing lookup, so a check without DNS timing can
        // still be smooth.
        if (down >= 8 && loss < 10 && (dns < 350 || dns == 0))
            return Severity::smooth;
        // The negated form makes a NaN loss or download fail the inner test and land on risky
        // rather than watch.
        if (!(loss < 25 && down >= 3))
            return Severity::risky;
        return Severity::watch;
    case Kind::aiChats:
        if (down >= 4 && up >= 1 && loss < 8 && (dns < 400 || dns == 0))
            return Severity::smooth;
        if (!(loss < 20 && down >= 1.5))
            return Severity::risky;
        return Severity::watch;
    case Kind::streaming:
        // Observed HD or 4K streaming traffic is enough for smooth, whatever the measured figures.
        if (f.streamingSeen || (down >= 25 && loss < 12))
            return Severity::smooth;
        if (!(loss < 25 && down >= 8))
            return Severity::risky;
        return Severity::watch;
    case Kind::calls:
    case Kind::talking:
        // The risky limits come first, so a figure failing one rules out every better grade.
        // Example: loss 1, up 4, down 10, rpm 600, p95 300 passes them; 300 > 260 misses smooth,
        // and the next test holds, giving okay.
        if (loss >= 3 || up < 1.5 || down < 2)
            return Severity::risky;
        if (rpm >= 550 && p95 <= 260 && up >= 3 && down >= 6 && loss < 1.2)
            return Severity::smooth;
        if (p95 < 1400 && loss < 2 && down >= 6 && up >= 3)
            return Severity::okay;
        return Severity::watch;
    case Kind::gaming:
        // Gaming is graded mainly on responsiveness and tail latency, with download and upload
        // unused; smooth needs all three of low loss, p95 <= 220 and rpm >= 900.
        if (loss >= 3 || rpm < 90 || p95 >= 1600)
            return Severity::risky;
        if (loss < 0.8 && p95 <= 220 && rpm >= 900)
            return Severity::smooth;
        return Severity::watch;
    case Kind::cameraOn:
        if (loss >= 3 || up < 2.5 || down < 4)
            return Severity::risky;
        if (loss < 1.5 && down >= 10 && up >= 5)
            return Severity::good;
        return Severity::watch;
    case Kind::screenShare:
        if (loss >= 3 || up < 3 || down < 5)
            return Severity::risky;
        if (loss < 1.5 && p95 < 500 && down >= 10 && up >= 8)
            return Severity::good;
        return Severity::watch;
    case Kind::uploadingFiles:
        // The best grade for uploads is watch, so this row never counts as working.
        if (up >= 20 && p95 < 700 && loss < 2)
            return Severity::watch;
        return Severity::risky;
    }
    // Reached only for a value outside the enum.
    return Severity::risky;
}

// Each row is graded independently from the same figures, in rowKinds order.
std::vector<QuickActionStatus> practicalStatuses(const VerdictFigures& figures, bool meetingMode) {
    std::vector<QuickActionStatus> rows;
    for (Kind kind : rowKinds(meetingMode))
        rows.push_back({title(kind), icon(kind), outcomeSeverity(kind, figures)});
    return rows;
}

// In meeting mode only talking counts, and its smooth and okay grades both become smooth. In
// everyday mode a risky browsing or streaming row makes the result risky, while a risky calls row
// alone only lowers it to okay. Any watch then gives watch, and an okay calls row leaves smooth.
Severity heroSeverity(const VerdictFigures& figures, bool meetingMode) {
    if (meetingMode) {
        const Severity talking = outcomeSeverity(Kind::talking, figures);
        if (talking == Severity::risky)
            return Severity::risky;
        if (talking == Severity::watch)
            return Severity::watch;
        return Severity::smooth;
    }
    const Severity browsing = outcomeSeverity(Kind::browsing, figures);
    const Severity streaming = outcomeSeverity(Kind::streaming, figures);
    const Severity calls = outcomeSeverity(Kind::calls, figures);
    if (browsing == Severity::risky || streaming == Severity::risky)
        return Severity::risky;
    if (calls == Severity::risky)
        return Severity::okay;
    if (browsing == Severity::watch || streaming == Severity::watch || calls == Severity::watch)
        return Severity::watch;
    return Severity::smooth;
}

// The download and upload copied here are the monitor's published values, while figures may carry
// the diagnosis's measurements. The slowness test in the sentences and the grading can therefore
// see different numbers.
OverviewInputs overviewInputs(const NetworkQualityMonitor& monitor, const ConnectionDiagnosis& diagnosis,
                              bool isRunning, bool hasResult, bool meetingMode) {
    OverviewInputs in;
    in.isRunning = isRunning;
    in.hasResult = hasResult;
    in.meetingMode = meetingMode;
    in.isPreliminaryResult = monitor.isPreliminaryResult();
    in.downloadMbps = monitor.downloadMbps();
    in.uploadMbps = monitor.uploadMbps();
    in.reliabilityScore = monitor.reliabilityScore();
    in.figures = VerdictFigures::from(diagnosis, monitor);
    return in;
}

namespace {

// Both members point at string literals, so the pointers stay valid after return.
struct Sentences {
    const char* primary;
    const char* secondary;
};

// The branch order decides the wording: a running preliminary check, then meeting mode, then
// slowness (download under 15 or upload under 5) split by score. Example: a slow connection
// scoring 72 reads 7.2 and gets "Slow but steady". Only connections that are not slow reach the
// grade switch.
Sentences overviewSentences(const OverviewInputs& in) {
    if (in.isRunning && in.isPreliminaryResult)
        return {"Checking stability", "Measuring responsiveness under load."};
    if (in.meetingMode) {
        const char* callsCaption = "Audio first. Screen sharing is stricter.";
        const Severity talking = outcomeSeverity(Kind::talking, in.figures);
        if (talking == Severity::watch)
            return {"Calls may be unstable", callsCaption};
        if (talking == Severity::risky)
            return {"Calls may not work", callsCaption};
        return {"Good for calls", callsCaption};
    }
    const bool slow = in.downloadMbps < 15 || in.uploadMbps < 5;
    const double score = scoreOutOfTen(in.reliabilityScore);
    if (slow && score >= 7.0)
        return {"Slow but steady", "It may not be fast, but normal apps should stay usable."};
    if (slow && score < 7.0)
        return {"Slow and uneven", "Normal apps may feel fine, but heavier tasks can slow down."};
    switch (heroSeverity(in.figures, false)) {
    case Severity::smooth:
    case Severity::good:
        return {"Connection looks good", "Browsing, chats, and streaming should work."};
    case Severity::okay:
    case Severity::watch:
        return {"Mixed connection", "Browsing is fine. Calls and gaming may be unstable."};
    case Severity::risky:
        // A risky grade falls through to a speed check, so a fast connection (at least 50 down and
        // 10 up) is described as mixed rather than risky.
        break;
    }
    if (in.downloadMbps >= 50 && in.uploadMbps >= 10)
        return {"Mixed connection", "Speed is available, but calls and gaming may wobble."};
    return {"Connection looks risky", "Expect interruptions until the connection improves."};
}

} // namespace

// Each call recomputes the sentences from the same inputs, so the primary and secondary lines stay
// in agreement.
QString reliabilityPrimarySentence(const OverviewInputs& inputs) {
    return QString::fromUtf8(overviewSentences(inputs).primary);
}

QString reliabilitySecondarySentence(const OverviewInputs& inputs) {
    return QString::fromUtf8(overviewSentences(inputs).secondary);
}

// Example: 73 gives 7.3, 150 is clamped to 10 and -5 is clamped to 0.
double scoreOutOfTen(double reliabilityScore) {
    return std::clamp(reliabilityScore / 10.0, 0.0, 10.0);
}

// The identity changes only when the one-decimal text changes: 72.96 and 73.04 both produce
// "live-primary-7.3".
QString primaryLineIdentity(double reliabilityScore) {
    return QStringLiteral("live-primary-") + ui::printfFormat("%.1f", scoreOutOfTen(reliabilityScore));
}

QString secondaryLineIdentity(double reliabilityScore) {
    return QStringLiteral("live-secondary-") + ui::printfFormat("%.1f", scoreOutOfTen(reliabilityScore));
}

// Only smooth and good rows count as working; every other grade goes to the unstable section. Rows
// keep their input order, the unstable section comes first, and an empty section is left out, so
// empty input gives no sections. The working title changes when nothing is unstable.
std::vector<StatusSection> practicalRowsGroup(const std::vector<QuickActionStatus>& statuses) {
    StatusSection unstable{QStringLiteral("May be unstable"), {}};
    StatusSection working;
    for (const auto& status : statuses) {
        if (status.severity == Severity::smooth || status.severity == Severity::good)
            working.statuses.push_back(status);
        else
            unstable.statuses.push_back(status);
    }
    std::vector<StatusSection> sections;
    if (!unstable.statuses.empty())
        sections.push_back(unstable);
    if (!working.statuses.empty()) {
        working.title =
            unstable.statuses.empty() ? QStringLiteral("Looks stable") : QStringLiteral("Should work");
        sections.push_back(working);
    }
    return sections;
}

// A risky talking grade outranks everything else. Because uploads are risky unless upload >= 20,
// p95 < 700 and loss < 2, the middle sentence is common.
QString meetingOverviewSentence(const VerdictFigures& figures) {
    if (outcomeSeverity(Kind::talking, figures) == Severity::risky)
        return QStringLiteral(
            "Audio may be rough. Try lower video or move closer to Wi-Fi if it keeps breaking.");
    if (outcomeSeverity(Kind::screenShare, figures) == Severity::risky ||
        outcomeSeverity(Kind::uploadingFiles, figures) == Severity::risky)
        return QStringLiteral("Audio should be usable. Screen sharing and uploads are the parts to watch.");
    return QStringLiteral(
        "Audio and video look usable. Heavier sharing may still be the first thing to wobble.");
}

// The fallback after the switch matches the risky colour.
QColor severityColor(Severity severity, ui::ColorScheme scheme) {
    switch (severity) {
    case Severity::smooth:
    case Severity::good:
        return ui::SystemColors::green.resolved(scheme);
    case Severity::okay:
    case Severity::watch:
        return ui::SystemColors::orange.resolved(scheme);
    case Severity::risky:
        return ui::SystemColors::red.resolved(scheme);
    }
    return ui::SystemColors::red.resolved(scheme);
}

QString verdictWord(Severity severity) {
    switch (severity) {
    case Severity::smooth:
    case Severity::good:
        return QStringLiteral("Good");
    case Severity::okay:
        return QStringLiteral("Usable");
    case Severity::watch:
        return QStringLiteral("Unstable");
    case Severity::risky:
        return QStringLiteral("Risky");
    }
    return {};
}

QString verdictSymbol(Severity severity) {
    switch (severity) {
    case Severity::smooth:
    case Severity::good:
        return QStringLiteral("checkmark.circle.fill");
    case Severity::okay:
    case Severity::watch:
        return QStringLiteral("exclamationmark.circle.fill");
    case Severity::risky:
        return QStringLiteral("xmark.circle.fill");
    }
    return {};
}

// Differs from verdictSymbol only for risky, which uses a triangle rather than a cross.
QString heroSymbol(Severity severity) {
    switch (severity) {
    case Severity::smooth:
    case Severity::good:
        return QStringLiteral("checkmark.circle.fill");
    case Severity::okay:
    case Severity::watch:
        return QStringLiteral("exclamationmark.circle.fill");
    case Severity::risky:
        return QStringLiteral("exclamationmark.triangle.fill");
    }
    return {};
}

// The same smooth-or-good test that practicalRowsGroup uses to pick working rows.
bool showsVerdictWord(Severity severity) {
    return severity != Severity::smooth && severity != Severity::good;
}

} // namespace verdicts
