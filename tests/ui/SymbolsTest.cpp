#include "ui/Symbols.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// Every symbol name the interface draws, including names it picks from tables at run time. Add a
// name here when a view starts using it.
const QStringList& interfaceSymbolNames() {
    static const QStringList names{
        // status item, band and security pills, header buttons, identity badge
        "dot.radiowaves.left.and.right",
        "bolt.fill",
        "6.circle.fill",
        "lock.open.fill",
        "lock.shield.fill",
        "building.2.fill",
        "questionmark.circle.fill",
        "arrow.clockwise",
        "gearshape",
        "wifi",
        "network",
        "point.3.connected.trianglepath.dotted",
        "info.circle",
        "doc.on.doc",
        // overview and verdicts
        "checkmark.circle.fill",
        "exclamationmark.circle.fill",
        "exclamationmark.triangle.fill",
        "xmark.circle.fill",
        "phone.bubble.left.fill",
        "globe",
        "message.fill",
        "play.rectangle.fill",
        "video.fill",
        "gamecontroller.fill",
        "person.fill",
        "mic.fill",
        "rectangle.on.rectangle",
        "square.and.arrow.up",
        // connection breakdown
        "scope",
        "arrow.triangle.branch",
        "person.crop.circle.badge.questionmark",
        "lock.shield",
        "waveform.path.badge.plus",
        "antenna.radiowaves.left.and.right",
        "dot.scope",
        "bolt.horizontal.circle.fill",
        "waveform.path.ecg",
        "magnifyingglass",
        "network.badge.shield.half.filled",
    };
    return names;
}

// Names passed as literals to Symbols::image anywhere in the interface sources.
QSet<QString> literalNamesInSources() {
    const QDir uiSources(
        QDir(QStringLiteral(CORVANE_TEST_FIXTURES)).filePath(QStringLiteral("../../src/ui")));
    static const QRegularExpression call(QStringLiteral(
        R"(Symbols::image\(\s*(?:QStringLiteral\(|QLatin1String\(|QString\(|u)?\"([^\"]+)\")"));
    QSet<QString> names;
    QDirIterator files(uiSources.absolutePath(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = call.globalMatch(text); match.hasNext();)
            names.insert(match.next().captured(1));
    }
    return names;
}

int opaquePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}

TEST(Symbols, EveryNameTheInterfaceUsesHasArtwork) {
    ASSERT_TRUE(QFileInfo::exists(QDir(QStringLiteral(CORVANE_TEST_FIXTURES)).filePath("../../src/ui")));
    for (const QString& name : interfaceSymbolNames())
        EXPECT_TRUE(ui::Symbols::has(name)) << name.toStdString();
    for (const QString& name : literalNamesInSources())
        EXPECT_TRUE(ui::Symbols::has(name)) << name.toStdString() << " is drawn but has no artwork";
    EXPECT_FALSE(ui::Symbols::has(QStringLiteral("no.such.symbol")));
    EXPECT_FALSE(ui::Symbols::has(QString()));
    EXPECT_TRUE(ui::Symbols::image(QStringLiteral("no.such.symbol"), 16, Qt::red).isNull());
}

// Each glyph is drawn, in the requested colour only, and no two glyphs are the same picture.
TEST(Symbols, ImagesAreDrawnInTheColourAndDistinct) {
    const QColor colour(0x20, 0x80, 0xE0);
    QHash<QByteArray, QString> seen;
    for (const QString& name : interfaceSymbolNames()) {
        const QImage image = ui::Symbols::image(name, 24, colour).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(24, 24)) << name.toStdString();
        const int covered = opaquePixels(image);
        EXPECT_GT(covered, 24) << name.toStdString() << " draws almost nothing";
        EXPECT_LT(covered, 24 * 24) << name.toStdString() << " fills the whole square";
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = QColor::fromRgba(image.pixel(x, y));
                if (pixel.alpha() == 255) {
                    ASSERT_EQ(pixel.rgb(), colour.rgb()) << name.toStdString();
                }
            }
        const QByteArray key(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        EXPECT_FALSE(seen.contains(key))
            << name.toStdString() << " looks like " << seen.value(key).toStdString();
        seen.insert(key, name);
    }
}

TEST(Symbols, SizeFollowsPointsAndPixelRatio) {
    const QImage sharp = ui::Symbols::image(QStringLiteral("wifi"), 18, Qt::black, 2.0);
    EXPECT_EQ(sharp.size(), QSize(36, 36));
    EXPECT_DOUBLE_EQ(sharp.devicePixelRatio(), 2.0);
    // A translucent colour keeps its opacity.
    const QImage faint = ui::Symbols::image(QStringLiteral("bolt.fill"), 24, QColor(0, 0, 0, 100));
    int maxAlpha = 0;
    for (int y = 0; y < faint.height(); ++y)
        for (int x = 0; x < faint.width(); ++x)
            maxAlpha = std::max(maxAlpha, qAlpha(faint.pixel(x, y)));
    EXPECT_NEAR(maxAlpha, 100, 2);
}

// Symbols are kept once drawn: every part of a request still decides the picture, in any order of
// requests, and a caller drawing on its copy leaves the kept one alone.
TEST(Symbols, KeptImagesAnswerOnlyTheSameRequest) {
    const QString name = QStringLiteral("checkmark.circle.fill");
    const auto strongest = [](const QImage& drawn) {
        const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
        QColor best(Qt::transparent);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > best.alpha())
                    best = QColor::fromRgba(image.pixel(x, y));
        return best;
    };
    const QImage first = ui::Symbols::image(name, 14, Qt::red, 1.0);
    struct Request {
        const char* label;
        double pointSize;
        QColor color;
        double ratio;
        QSize size;
    };
    const Request requests[] = {
        {"another colour", 14, Qt::blue, 1.0, {14, 14}},
        {"another size", 10, Qt::red, 1.0, {10, 10}},
        {"another pixel ratio", 14, Qt::red, 2.0, {28, 28}},
        {"a translucent colour", 14, QColor(255, 0, 0, 100), 1.0, {14, 14}},
    };
    for (int round = 0; round < 2; ++round)
        for (const Request& r : requests) {
            const QImage image = ui::Symbols::image(name, r.pointSize, r.color, r.ratio);
            EXPECT_EQ(image.size(), r.size) << r.label;
            EXPECT_DOUBLE_EQ(image.devicePixelRatio(), r.ratio) << r.label;
            EXPECT_EQ(strongest(image).rgb(), r.color.rgb()) << r.label;
            EXPECT_NEAR(strongest(image).alpha(), r.color.alpha(), 2) << r.label;
        }

    QImage painted = ui::Symbols::image(name, 14, Qt::red, 1.0);
    EXPECT_EQ(painted, first);
    painted.fill(Qt::green);
    EXPECT_EQ(ui::Symbols::image(name, 14, Qt::red, 1.0), first);
    EXPECT_NE(ui::Symbols::image(QStringLiteral("xmark.circle.fill"), 14, Qt::red, 1.0), first);
}

} // namespace
