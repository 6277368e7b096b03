#include "platform/linux/SettingsDefaultsStore.h"
#include "platform/sim/SimServices.h"
#include "services/AppSettings.h"

#include <QFile>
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

} // namespace
