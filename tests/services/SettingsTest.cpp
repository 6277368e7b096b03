#include "platform/linux/SettingsDefaultsStore.h"
#include "platform/sim/SimServices.h"
#include "services/AppLogger.h"
#include "services/AppSettings.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(SettingsTest, DefaultsWhenNothingIsStored) {
    platform::MemoryDefaultsStore store;
    EXPECT_EQ(AppSettings::checkEverySeconds(store), 7200);
    EXPECT_EQ(AppSettings::menuBarStatusStyle(store), "default");
    EXPECT_TRUE(AppSettings::isAnalyticsCollectionEnabled(store));
}

TEST(SettingsTest, StoredValuesReadThroughTheStoreConversions) {
    struct Case {
        QString key;
        QVariant stored;
        double interval;
        QString style;
        bool analytics;
    };
    const auto& I = AppSettings::checkEverySecondsKey;
    const auto& S = AppSettings::menuBarStatusStyleKey;
    const auto& A = AppSettings::analyticsCollectionEnabledKey;
    const std::vector<Case> cases{
        {I, 0, 0, "default", true},
        {I, 1800.0, 1800, "default", true},
        {I, QString("3600"), 3600, "default", true},
        {I, QString("soon"), 0, "default", true},
        {I, true, 1, "default", true},
        {S, QString("withLabel"), 7200, "withLabel", true},
        {S, QString("WithLabel"), 7200, "default", true},
        {S, QString("label"), 7200, "default", true},
        {S, 3, 7200, "default", true},
        {A, false, 7200, "default", false},
        {A, QString("false"), 7200, "default", false},
        {A, QString("YES"), 7200, "default", true},
        {A, 0, 7200, "default", false},
        {A, QString("nonsense"), 7200, "default", false},
    };
    for (const auto& c : cases) {
        platform::MemoryDefaultsStore store;
        store.setValue(c.key, c.stored);
        SCOPED_TRACE((c.key + "=" + c.stored.toString()).toStdString());
        EXPECT_EQ(AppSettings::checkEverySeconds(store), c.interval);
        EXPECT_EQ(AppSettings::menuBarStatusStyle(store), c.style);
        EXPECT_EQ(AppSettings::isAnalyticsCollectionEnabled(store), c.analytics);
    }
}

TEST(SettingsTest, SetMenuBarStatusStyleStoresOnlyOptionValues) {
    platform::MemoryDefaultsStore store;
    AppSettings::setMenuBarStatusStyle(store, "withLabel");
    EXPECT_EQ(store.stringValue(AppSettings::menuBarStatusStyleKey), "withLabel");
    AppSettings::setMenuBarStatusStyle(store, "");
    EXPECT_EQ(store.stringValue(AppSettings::menuBarStatusStyleKey), "default");
    AppSettings::setMenuBarStatusStyle(store, "WITHLABEL");
    EXPECT_EQ(store.stringValue(AppSettings::menuBarStatusStyleKey), "default");
}

TEST(SettingsTest, OptionTables) {
    const auto& every = AppSettings::checkEveryOptions();
    ASSERT_EQ(every.size(), 5u);
    EXPECT_EQ(every[0].label, "Never");
    EXPECT_EQ(every[0].seconds, 0);
    EXPECT_EQ(every[3].label, "2 hours");
    EXPECT_EQ(every[3].seconds, 7200);
    EXPECT_EQ(every[4].seconds, 10800);
    const auto& styles = AppSettings::menuBarStatusOptions();
    ASSERT_EQ(styles.size(), 2u);
    EXPECT_EQ(styles[1].label, "With label");
    EXPECT_EQ(styles[1].value, "withLabel");
}

TEST(InstallIdentityTest, CreatesOnceAndKeepsWhatIsStored) {
    platform::MemoryDefaultsStore store;
    const QString first = AppInstallIdentity::installID(store);
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(first, first.toUpper());
    EXPECT_EQ(AppInstallIdentity::installID(store), first);

    store.setValue(AppInstallIdentity::installIDKey, QString("  kept-with-spaces  "));
    EXPECT_EQ(AppInstallIdentity::installID(store), "  kept-with-spaces  ");

    store.setValue(AppInstallIdentity::installIDKey, QString(" \n "));
    const QString replaced = AppInstallIdentity::installID(store);
    EXPECT_EQ(replaced.size(), 36);
    EXPECT_EQ(store.stringValue(AppInstallIdentity::installIDKey), replaced);
}

TEST(SettingsFileStoreTest, ValuesSurviveAReopenAndEveryWriteSignals) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Corvane.conf");
    {
        platform::SettingsDefaultsStore store(path);
        QSignalSpy spy(&store, &platform::DefaultsStore::changed);
        store.setValue(AppSettings::checkEverySecondsKey, 1800.0);
        store.setValue(AppSettings::analyticsCollectionEnabledKey, false);
        store.setValue(AppSettings::menuBarStatusStyleKey, QString("withLabel"));
        EXPECT_EQ(spy.count(), 3);
    }
    platform::SettingsDefaultsStore reopened(path);
    EXPECT_EQ(AppSettings::checkEverySeconds(reopened), 1800);
    EXPECT_FALSE(AppSettings::isAnalyticsCollectionEnabled(reopened));
    EXPECT_EQ(AppSettings::menuBarStatusStyle(reopened), "withLabel");
    EXPECT_TRUE(reopened.contains(AppSettings::checkEverySecondsKey));
    reopened.remove(AppSettings::checkEverySecondsKey);
    EXPECT_EQ(AppSettings::checkEverySeconds(reopened), 7200);
}

TEST(SettingsFileStoreTest, ABrokenFileIsKeptAsideBeforeAnythingOverwritesIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Corvane.conf");
    const QByteArray broken = "[settings\ncheckEverySeconds=\"1800\n\x01\x02garbage[[[\n";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(broken);
    }
    platform::SettingsDefaultsStore store(path);
    store.setValue(AppSettings::menuBarStatusStyleKey, QString("withLabel"));
    ASSERT_FALSE(store.preservedBrokenFile().isEmpty());
    QFile kept(store.preservedBrokenFile());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), broken);
    EXPECT_EQ(AppSettings::menuBarStatusStyle(store), "withLabel");
}

// A settings file on disk under the test platform, so what the store reports reaches the log.
struct SettingsFileFixture {
    testsupport::TestPlatform p;
    QString path = p.homePath() + "/config/Corvane.ini";

    void write(const QByteArray& contents) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
    QByteArray read(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A launch: the store opens the file, then the logger starts.
    std::shared_ptr<platform::SettingsDefaultsStore> open() {
        auto store = std::make_shared<platform::SettingsDefaultsStore>(path);
        platform::Services s = p.services();
        s.defaults = store;
        platform::install(s);
        testsupport::TestPlatform::resetSingletons();
        AppLogger::shared().info("Launched", AppLogCategory::app);
        return store;
    }
    QStringList logged(const QString& prefix) {
        QStringList out;
        for (const auto& r : p.log->matching(prefix))
            out << r.message;
        return out;
    }
};

// Qt reads such files only in part and its next write would drop the rest: a copy is kept first, and
// every line is read on its own (a line that has no key and value, or is not text, is left out).
TEST(SettingsFileStoreTest, AFileThatDoesNotReadBackWholeIsCopiedBeforeItIsRewritten) {
    struct Case {
        const char* name;
        QByteArray contents;
        bool whole;
        double interval;
    };
    const QByteArray tail = "settings.menuBarStatusStyle=withLabel\ncorvane.install_id=ABC-123\n";
    const std::vector<Case> cases{
        {"stray quote", "[General]\nsettings.checkEverySeconds=\"1800\n" + tail, false, 1800},
        {"line continued by a backslash", "[General]\nsettings.checkEverySeconds=1800\\\n" + tail, false,
         1800},
        {"line cut before its =", "[General]\nsettings.checkEvery\n" + tail, false, 7200},
        {"binary line", "[General]\n\x01\x02\xff=\xfe\x80\n" + tail, false, 7200},
        {"binary line without =", "[General]\n\x01\x02\xff\xfe\x80\n" + tail, false, 7200},
        {"comments, sections and quoted text",
         "; mine\n[General]\n" + tail + "[updates]\nfeedURL=\"https://a/b;c\"\n", true, 7200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFileFixture f;
        f.write(c.contents);
        auto store = f.open();
        EXPECT_EQ(AppSettings::menuBarStatusStyle(*store), "withLabel");
        EXPECT_EQ(store->stringValue(AppInstallIdentity::installIDKey), "ABC-123");
        EXPECT_EQ(AppSettings::checkEverySeconds(*store), c.interval);

        const QStringList warnings = f.logged("Settings file did not read back whole");
        const QString copy = store->preservedBrokenFile();
        if (c.whole) {
            EXPECT_TRUE(warnings.isEmpty());
            EXPECT_TRUE(copy.isEmpty());
            continue;
        }
        ASSERT_FALSE(copy.isEmpty());
        EXPECT_EQ(warnings, QStringList{"Settings file did not read back whole; kept a copy | copy=" + copy +
                                        " file=" + f.path});
        EXPECT_EQ(f.p.log->matching("Settings file did not read back whole")[0].type,
                  platform::UnifiedLog::Type::Error);
        EXPECT_EQ(QFileInfo(copy).absolutePath(), QFileInfo(f.path).absolutePath());
        EXPECT_EQ(f.read(copy), c.contents);

        store->setValue(AppSettings::checkEverySecondsKey, 3600.0);
        EXPECT_EQ(f.read(copy), c.contents);
        platform::SettingsDefaultsStore reopened(f.path);
        EXPECT_TRUE(reopened.preservedBrokenFile().isEmpty()) << "the rewritten file reads whole";
        EXPECT_EQ(reopened.stringValue(AppInstallIdentity::installIDKey), "ABC-123");
        EXPECT_EQ(AppSettings::menuBarStatusStyle(reopened), "withLabel");
        EXPECT_EQ(AppSettings::checkEverySeconds(reopened), 3600);
    }
}

// The consent switch must not look saved when the file could not be written.
TEST(SettingsFileStoreTest, AFailedWriteIsLoggedAsAnError) {
    SettingsFileFixture f;
    const QString folder = QFileInfo(f.path).absolutePath();
    {
        QFile blocker(folder); // a file where the folder should be stops every write, even for root
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    auto store = f.open();
    store->setValue(AppSettings::analyticsCollectionEnabledKey, false);
    EXPECT_EQ(f.logged("Failed to write settings file"),
              QStringList{"Failed to write settings file | file=" + f.path +
                          " key=settings.analyticsCollectionEnabled"});
    EXPECT_EQ(f.p.log->matching("Failed to write settings file")[0].type, platform::UnifiedLog::Type::Error);
    EXPECT_FALSE(AppSettings::isAnalyticsCollectionEnabled(*store)) << "this session keeps the user's choice";

    // Once the folder can be made again, the next write succeeds and carries the earlier one with it.
    ASSERT_TRUE(QFile::remove(folder));
    store->setValue(AppSettings::menuBarStatusStyleKey, QString("withLabel"));
    EXPECT_EQ(f.logged("Failed to write settings file").size(), 1);
    platform::SettingsDefaultsStore reopened(f.path);
    EXPECT_FALSE(AppSettings::isAnalyticsCollectionEnabled(reopened));
    EXPECT_EQ(AppSettings::menuBarStatusStyle(reopened), "withLabel");
}

} // namespace
