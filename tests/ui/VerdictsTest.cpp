#include "ui/Views/Verdicts.h"

#include "core/QualityTestSupport.h"
#include "support/QStringPrinter.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using Kind = verdicts::OutcomeRowKind;
using Severity = verdicts::Severity;
using Figures = verdicts::VerdictFigures;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

const char* name(Severity s) {
    switch (s) {
    case Severity::smooth:
        return "smooth";
    case Severity::good:
        return "good";
    case Severity::okay:
        return "okay";
    case Severity::watch:
        return "watch";
    case Severity::risky:
        return "risky";
    }
    return "?";
}

struct VerdictCase {
    const char* label;
    Kind kind;
    Figures figures;
    Severity expected;
};

Figures with(Figures f, double down, double up, qint64 rpm, double p95, double loss, double dns = 0) {
    f.check.downloadMbps = down;
    f.check.uploadMbps = up;
    f.check.responsiveness = rpm;
    f.check.loadedLatencyP95Ms = p95;
    f.check.gatewayPacketLossPercent = loss;
    f.check.dnsLookupMs = dns;
    return f;
}

// A connection every rule grades at its best, to be worsened one figure at a time.
Figures strong() {
    return with(Figures{}, 100, 50, 1200, 100, 0, 20);
}

TEST(VerdictsTest, EachRowIsGradedByItsFirstRuleThatHolds) {
    const Figures base = strong();
    Figures seen = with(base, 1, 1, 0, 0, 30);
    seen.streamingSeen = true;
    const std::vector<VerdictCase> cases{
        {"browsing at the smooth bound, DNS missing", Kind::browsing, with(base, 8, 0, 0, 0, 9.99, 0),
         Severity::smooth},
        {"browsing loss 10", Kind::browsing, with(base, 8, 0, 0, 0, 10), Severity::watch},
        {"browsing loss 25", Kind::browsing, with(base, 8, 0, 0, 0, 25), Severity::risky},
        {"browsing slow DNS", Kind::browsing, with(base, 8, 0, 0, 0, 0, 350), Severity::watch},
        {"browsing DNS just fast", Kind::browsing, with(base, 8, 0, 0, 0, 0, 349.9), Severity::smooth},
        {"browsing download below 3", Kind::browsing, with(base, 2.99, 0, 0, 0, 0), Severity::risky},
        {"joining shares the browsing rule", Kind::joining, with(base, 3, 0, 0, 0, 24.9), Severity::watch},
        {"ai chats smooth", Kind::aiChats, with(base, 4, 1, 0, 0, 7.99, 399), Severity::smooth},
        {"ai chats upload short", Kind::aiChats, with(base, 4, 0.99, 0, 0, 0), Severity::watch},
        {"ai chats loss 20", Kind::aiChats, with(base, 4, 1, 0, 0, 20), Severity::risky},
        {"ai chats download below 1.5", Kind::aiChats, with(base, 1.49, 1, 0, 0, 0), Severity::risky},
        {"streaming seen whatever the loss", Kind::streaming, seen, Severity::smooth},
        {"streaming fast", Kind::streaming, with(base, 25, 0, 0, 0, 11.99), Severity::smooth},
        {"streaming loss 12", Kind::streaming, with(base, 25, 0, 0, 0, 12), Severity::watch},
        {"streaming download below 8", Kind::streaming, with(base, 7.99, 0, 0, 0, 0), Severity::risky},
        {"calls smooth at its bounds", Kind::calls, with(base, 6, 3, 550, 260, 1.19), Severity::smooth},
        {"calls loss 1.2", Kind::calls, with(base, 6, 3, 550, 260, 1.2), Severity::okay},
        {"calls loss 2", Kind::calls, with(base, 6, 3, 550, 260, 2), Severity::watch},
        {"calls loss 3", Kind::calls, with(base, 6, 3, 550, 260, 3), Severity::risky},
        {"calls responsiveness 549", Kind::calls, with(base, 6, 3, 549, 260, 0), Severity::okay},
        {"calls P95 1400", Kind::calls, with(base, 6, 3, 549, 1400, 0), Severity::watch},
        {"calls upload below 1.5", Kind::calls, with(base, 50, 1.49, 900, 50, 0), Severity::risky},
        {"calls download below 2", Kind::calls, with(base, 1.99, 10, 900, 50, 0), Severity::risky},
        {"talking shares the calls rule", Kind::talking, with(base, 6, 3, 550, 260, 1.2), Severity::okay},
        {"gaming smooth", Kind::gaming, with(base, 0, 0, 900, 220, 0.5), Severity::smooth},
        {"gaming responsiveness 899", Kind::gaming, with(base, 0, 0, 899, 220, 0.5), Severity::watch},
        {"gaming responsiveness 89", Kind::gaming, with(base, 0, 0, 89, 220, 0.5), Severity::risky},
        {"gaming P95 1600", Kind::gaming, with(base, 0, 0, 900, 1600, 0), Severity::risky},
        {"gaming loss 0.8", Kind::gaming, with(base, 0, 0, 900, 220, 0.8), Severity::watch},
        {"camera good, never smooth", Kind::cameraOn, with(base, 10, 5, 0, 0, 1.49), Severity::good},
        {"camera loss 1.5", Kind::cameraOn, with(base, 10, 5, 0, 0, 1.5), Severity::watch},
        {"camera upload below 2.5", Kind::cameraOn, with(base, 10, 2.49, 0, 0, 0), Severity::risky},
        {"camera download below 4", Kind::cameraOn, with(base, 3.99, 5, 0, 0, 0), Severity::risky},
        {"screen share good", Kind::screenShare, with(base, 10, 8, 0, 499, 0), Severity::good},
        {"screen share P95 500", Kind::screenShare, with(base, 10, 8, 0, 500, 0), Severity::watch},
        {"screen share upload below 3", Kind::screenShare, with(base, 10, 2.99, 0, 0, 0), Severity::risky},
        {"uploading files at best unstable", Kind::uploadingFiles, with(base, 0, 50, 0, 100, 0),
         Severity::watch},
        {"uploading files upload below 20", Kind::uploadingFiles, with(base, 0, 19.99, 0, 100, 0),
         Severity::risky},
        {"uploading files P95 700", Kind::uploadingFiles, with(base, 0, 50, 0, 700, 0), Severity::risky},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_STREQ(name(verdicts::outcomeSeverity(c.kind, c.figures)), name(c.expected));
    }
}

TEST(VerdictsTest, AFigureThatIsNotANumberNeverEarnsABetterGrade) {
    struct Case {
        const char* label;
        Figures figures;
    };
    Figures nanDown = strong();
    nanDown.check.downloadMbps = nan;
    Figures nanUp = strong();
    nanUp.check.uploadMbps = nan;
    Figures nanP95 = strong();
    nanP95.check.loadedLatencyP95Ms = nan;
    Figures nanLoss = strong();
    nanLoss.check.internetPacketLossPercent = nan;
    Figures nanDns = strong();
    nanDns.check.dnsLookupMs = nan;
    const std::vector<Case> cases{
        {"download", nanDown}, {"upload", nanUp}, {"P95", nanP95}, {"loss", nanLoss}, {"DNS", nanDns}};
    const std::vector<Kind> all{Kind::browsing,    Kind::aiChats,       Kind::streaming, Kind::calls,
                                Kind::gaming,      Kind::joining,       Kind::talking,   Kind::cameraOn,
                                Kind::screenShare, Kind::uploadingFiles};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (Kind kind : all) {
            SCOPED_TRACE(verdicts::title(kind).toStdString());
            const Severity clean = verdicts::outcomeSeverity(kind, strong());
            const Severity broken = verdicts::outcomeSeverity(kind, c.figures);
            EXPECT_GE(static_cast<int>(broken), static_cast<int>(clean));
        }
    }
    // The two-limit risky tests grade an unreadable download or loss risky; the others fall to watch.
    EXPECT_EQ(verdicts::outcomeSeverity(Kind::browsing, nanDown), Severity::risky);
    EXPECT_EQ(verdicts::outcomeSeverity(Kind::streaming, nanLoss), Severity::risky);
    EXPECT_EQ(verdicts::outcomeSeverity(Kind::calls, nanLoss), Severity::watch);
    EXPECT_EQ(verdicts::outcomeSeverity(Kind::cameraOn, nanUp), Severity::watch);
    EXPECT_EQ(verdicts::outcomeSeverity(Kind::uploadingFiles, nanP95), Severity::risky);
    EXPECT_EQ(verdicts::outcomeSeverity(Kind::browsing, nanDns), Severity::watch);
}

TEST(VerdictsTest, FiguresComeFromTheMeasurementsElseTheMonitorWithLossAndDnsFromTheMonitor) {
    QualityTestEnvironment env;
    NetworkQualityMonitor monitor(env.services());
    NetworkQualityMonitorTestAccess::publishDownload(monitor, 12);

    ConnectionDiagnosis bare;
    Figures f = Figures::from(bare, monitor);
    EXPECT_EQ(f.check.downloadMbps, 12);
    EXPECT_EQ(verdicts::lossPercent(f.check), 0); // both pings missing
    EXPECT_EQ(verdicts::dnsMs(f.check), 0);
    EXPECT_FALSE(f.streamingSeen);

    ConnectionDiagnosis measured;
    measured.measurements = ConnectionDiagnosis::Measurements{80, 20, 700, 180, false, true};
    struct Case {
        std::optional<double> gateway;
        std::optional<double> internet;
        double loss;
    };
    for (const auto& c :
         std::vector<Case>{{2.5, std::nullopt, 2.5}, {std::nullopt, 4, 4}, {1, 0.5, 1}, {0.5, 1, 1}}) {
        NetworkQualityMonitorTestAccess::setLosses(monitor, c.gateway, c.internet);
        f = Figures::from(measured, monitor);
        EXPECT_EQ(verdicts::lossPercent(f.check), c.loss);
    }
    EXPECT_EQ(f.check.downloadMbps, 80);
    EXPECT_EQ(f.check.uploadMbps, 20);
    EXPECT_EQ(f.check.responsiveness, 700);
    EXPECT_EQ(f.check.loadedLatencyP95Ms, 180);
    EXPECT_TRUE(f.streamingSeen);

    // An unreadable loss on either side stays unreadable, whichever side it is on.
    for (const auto& c : std::vector<Case>{{nan, 0.0, 0}, {0.0, nan, 0}}) {
        NetworkQualityMonitorTestAccess::setLosses(monitor, c.gateway, c.internet);
        EXPECT_TRUE(std::isnan(verdicts::lossPercent(Figures::from(measured, monitor).check)));
    }
}

TEST(VerdictsTest, RowsComeInTableOrderWithTheirTitlesAndSymbols) {
    const auto everyday = verdicts::practicalStatuses(strong(), false);
    const auto meeting = verdicts::practicalStatuses(strong(), true);
    ASSERT_EQ(everyday.size(), 5u);
    ASSERT_EQ(meeting.size(), 5u);
    const QStringList everydayTitles{"Browsing", "AI chats", "Streaming", "Calls", "Gaming / live"};
    const QStringList everydayIcons{"globe", "message.fill", "play.rectangle.fill", "video.fill",
                                    "gamecontroller.fill"};
    const QStringList meetingTitles{"Joining", "Talking", "Camera on", "Screen share", "Uploading files"};
    const QStringList meetingIcons{"person.fill", "mic.fill", "video.fill", "rectangle.on.rectangle",
                                   "square.and.arrow.up"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(everyday[i].title, everydayTitles[i]);
        EXPECT_EQ(everyday[i].icon, everydayIcons[i]);
        EXPECT_EQ(meeting[i].title, meetingTitles[i]);
        EXPECT_EQ(meeting[i].icon, meetingIcons[i]);
    }
    EXPECT_EQ(meeting[2].severity, Severity::good);  // camera on
    EXPECT_EQ(meeting[4].severity, Severity::watch); // uploading files
}

TEST(VerdictsTest, RowsAreGroupedByWhetherTheyAreWorseThanGood) {
    using Status = verdicts::QuickActionStatus;
    const auto row = [](const char* title, Severity s) { return Status{title, "globe", s}; };
    const auto titles = [](const verdicts::StatusSection& s) {
        QStringList out;
        for (const auto& st : s.statuses)
            out << st.title;
        return out;
    };

    const auto allGood = verdicts::practicalRowsGroup({row("A", Severity::smooth), row("B", Severity::good),
                                                       row("C", Severity::smooth), row("D", Severity::good),
                                                       row("E", Severity::smooth)});
    ASSERT_EQ(allGood.size(), 1u);
    EXPECT_EQ(allGood[0].title, "Looks stable");
    EXPECT_EQ(titles(allGood[0]), (QStringList{"A", "B", "C", "D", "E"}));

    const auto oneOkay = verdicts::practicalRowsGroup({row("A", Severity::good), row("B", Severity::good),
                                                       row("C", Severity::okay), row("D", Severity::good),
                                                       row("E", Severity::good)});
    ASSERT_EQ(oneOkay.size(), 2u);
    EXPECT_EQ(oneOkay[0].title, "May be unstable");
    EXPECT_EQ(titles(oneOkay[0]), QStringList{"C"});
    EXPECT_EQ(oneOkay[1].title, "Should work");
    EXPECT_EQ(titles(oneOkay[1]), (QStringList{"A", "B", "D", "E"}));

    const auto allBad = verdicts::practicalRowsGroup(
        {row("A", Severity::risky), row("B", Severity::watch), row("C", Severity::okay)});
    ASSERT_EQ(allBad.size(), 1u);
    EXPECT_EQ(allBad[0].title, "May be unstable");
    EXPECT_EQ(titles(allBad[0]), (QStringList{"A", "B", "C"}));

    // Uploading files at its best still sits with the unstable rows.
    const auto meeting = verdicts::practicalRowsGroup(
        verdicts::practicalStatuses(with(strong(), 100, 50, 1200, 100, 0), true));
    ASSERT_EQ(meeting.size(), 2u);
    EXPECT_EQ(titles(meeting[0]), QStringList{"Uploading files"});
    EXPECT_EQ(verdicts::verdictWord(meeting[0].statuses[0].severity), "Unstable");
}

TEST(VerdictsTest, HeroGradeFollowsBrowsingStreamingAndCallsOrTalking) {
    struct Case {
        const char* label;
        Figures figures;
        bool meeting;
        Severity expected;
    };
    const Figures base = strong();
    const std::vector<Case> cases{
        {"all smooth", base, false, Severity::smooth},
        {"loss 12: browsing and streaming watch, calls risky", with(base, 100, 20, 1200, 100, 12), false,
         Severity::okay},
        {"loss 30: browsing risky", with(base, 60, 12, 1200, 100, 30), false, Severity::risky},
        {"calls okay counts as smooth", with(base, 100, 20, 500, 100, 0), false, Severity::smooth},
        {"calls watch", with(base, 100, 20, 500, 1500, 0), false, Severity::watch},
        {"meeting, talking risky", with(base, 100, 1, 1200, 100, 0), true, Severity::risky},
        {"meeting, talking watch", with(base, 100, 20, 500, 1500, 0), true, Severity::watch},
        {"meeting, talking okay", with(base, 100, 20, 500, 100, 0), true, Severity::smooth},
        {"streaming risky", with(base, 7, 20, 1200, 100, 0), false, Severity::risky},
        {"meeting ignores streaming", with(base, 7, 20, 1200, 100, 0), true, Severity::smooth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_STREQ(name(verdicts::heroSeverity(c.figures, c.meeting)), name(c.expected));
    }
    EXPECT_EQ(verdicts::heroSymbol(Severity::okay), "exclamationmark.circle.fill");
    EXPECT_EQ(verdicts::heroSymbol(Severity::risky), "exclamationmark.triangle.fill");
    EXPECT_EQ(verdicts::heroSymbol(Severity::good), "checkmark.circle.fill");
}

verdicts::OverviewInputs overview(const Figures& figures, double score, bool meeting = false,
                                  bool running = false, bool preliminary = false) {
    verdicts::OverviewInputs in;
    in.isRunning = running;
    in.hasResult = true;
    in.meetingMode = meeting;
    in.isPreliminaryResult = preliminary;
    in.downloadMbps = figures.check.downloadMbps;
    in.uploadMbps = figures.check.uploadMbps;
    in.reliabilityScore = score;
    in.figures = figures;
    return in;
}

TEST(VerdictsTest, OverviewSentencesTakeTheFirstRuleThatHolds) {
    struct Case {
        const char* label;
        verdicts::OverviewInputs inputs;
        const char* primary;
        const char* secondary;
    };
    const Figures base = strong();
    const Figures slow = with(base, 14, 20, 1200, 100, 0);
    const Figures talkingWatch = with(base, 100, 20, 500, 1500, 0);
    const Figures talkingRisky = with(base, 100, 1, 1200, 100, 0);
    const char* calls = "Audio first. Screen sharing is stricter.";
    const std::vector<Case> cases{
        {"preliminary while running", overview(slow, 70, true, true, true), "Checking stability",
         "Measuring responsiveness under load."},
        {"preliminary but not running", overview(base, 90, false, false, true), "Connection looks good",
         "Browsing, chats, and streaming should work."},
        {"meeting, talking watch", overview(talkingWatch, 90, true), "Calls may be unstable", calls},
        {"meeting, talking risky", overview(talkingRisky, 90, true), "Calls may not work", calls},
        {"meeting outranks slow", overview(slow, 70, true), "Good for calls", calls},
        {"meeting outranks slow and uneven", overview(slow, 69.9, true), "Good for calls", calls},
        {"slow, score 7.0", overview(slow, 70), "Slow but steady",
         "It may not be fast, but normal apps should stay usable."},
        {"slow, score 6.99", overview(slow, 69.9), "Slow and uneven",
         "Normal apps may feel fine, but heavier tasks can slow down."},
        {"upload below 5 is slow", overview(with(base, 100, 4.99, 1200, 100, 0), 90), "Slow but steady",
         "It may not be fast, but normal apps should stay usable."},
        {"mixed", overview(with(base, 100, 20, 1200, 100, 12), 90), "Mixed connection",
         "Browsing is fine. Calls and gaming may be unstable."},
        {"risky but fast", overview(with(base, 60, 12, 1200, 100, 30), 40), "Mixed connection",
         "Speed is available, but calls and gaming may wobble."},
        {"risky and not fast enough", overview(with(base, 49.9, 12, 1200, 100, 30), 40),
         "Connection looks risky", "Expect interruptions until the connection improves."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(verdicts::reliabilityPrimarySentence(c.inputs), c.primary);
        EXPECT_EQ(verdicts::reliabilitySecondarySentence(c.inputs), c.secondary);
    }
}

TEST(VerdictsTest, TheSlowTestsReadTheMonitorsThroughputNotTheDiagnosis) {
    // The diagnosis carries a fast run; the monitor's published figures are slow.
    verdicts::OverviewInputs in = overview(strong(), 80);
    in.downloadMbps = 10;
    EXPECT_EQ(verdicts::reliabilityPrimarySentence(in), "Slow but steady");
    in.downloadMbps = 100;
    in.uploadMbps = 100;
    in.figures = with(strong(), 60, 12, 1200, 100, 30);
    in.downloadMbps = 49;
    EXPECT_EQ(verdicts::reliabilityPrimarySentence(in), "Connection looks risky");
}

TEST(VerdictsTest, LineIdentitiesCarryTheClampedScoreOutOfTen) {
    struct Case {
        double score;
        const char* suffix;
    };
    for (const auto& c : std::vector<Case>{{73.26, "7.3"},
                                           {100, "10.0"},
                                           {140, "10.0"},
                                           {-5, "0.0"},
                                           {0, "0.0"},
                                           {69.96, "7.0"},
                                           {72.5, "7.2"}}) {
        SCOPED_TRACE(c.score);
        EXPECT_EQ(verdicts::primaryLineIdentity(c.score), QStringLiteral("live-primary-") + c.suffix);
        EXPECT_EQ(verdicts::secondaryLineIdentity(c.score), QStringLiteral("live-secondary-") + c.suffix);
    }
}

TEST(VerdictsTest, CallOverviewSentenceFollowsTalkingThenSharingAndUploads) {
    EXPECT_EQ(verdicts::meetingOverviewSentence(with(strong(), 100, 1, 1200, 100, 0)),
              "Audio may be rough. Try lower video or move closer to Wi-Fi if it keeps breaking.");
    // Uploading files is risky below 20 Mbps of upload even when screen sharing is fine.
    EXPECT_EQ(verdicts::meetingOverviewSentence(with(strong(), 100, 10, 1200, 100, 0)),
              "Audio should be usable. Screen sharing and uploads are the parts to watch.");
    EXPECT_EQ(verdicts::meetingOverviewSentence(with(strong(), 100, 50, 1200, 100, 0)),
              "Audio and video look usable. Heavier sharing may still be the first thing to wobble.");
}

TEST(VerdictsTest, VerdictPresentationBySeverity) {
    struct Case {
        Severity severity;
        const char* word;
        const char* symbol;
        bool showsWord;
        const ui::SystemColor* color;
    };
    const std::vector<Case> cases{
        {Severity::smooth, "Good", "checkmark.circle.fill", false, &ui::SystemColors::green},
        {Severity::good, "Good", "checkmark.circle.fill", false, &ui::SystemColors::green},
        {Severity::okay, "Usable", "exclamationmark.circle.fill", true, &ui::SystemColors::orange},
        {Severity::watch, "Unstable", "exclamationmark.circle.fill", true, &ui::SystemColors::orange},
        {Severity::risky, "Risky", "xmark.circle.fill", true, &ui::SystemColors::red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(name(c.severity));
        EXPECT_EQ(verdicts::verdictWord(c.severity), c.word);
        EXPECT_EQ(verdicts::verdictSymbol(c.severity), c.symbol);
        EXPECT_EQ(verdicts::showsVerdictWord(c.severity), c.showsWord);
        for (auto scheme : {ui::ColorScheme::light, ui::ColorScheme::dark})
            EXPECT_EQ(verdicts::severityColor(c.severity, scheme), c.color->resolved(scheme));
    }
}

} // namespace
