// The user defaults file (INI, read through QSettings) and every reading the store gives of it.
#include "FuzzInput.h"
#include "platform/linux/SettingsDefaultsStore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir folder;
    static quint64 serial = 0;
    // QSettings caches files by name and checks them by size and time stamp only, so each input gets
    // a name of its own.
    const QString path = folder.filePath(QStringLiteral("Corvane-%1.conf").arg(++serial));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(fuzz::bytes(data, size)) != qint64(size))
            return 0;
    }
    {
        const QStringList keys = QSettings(path, QSettings::IniFormat).allKeys();
        platform::SettingsDefaultsStore store(path);
        for (const QString& key : keys) {
            (void)store.contains(key);
            (void)store.doubleValue(key);
            (void)store.boolValue(key);
            (void)store.stringValue(key);
        }
    }
    // Whatever the store kept beside a broken file goes too.
    QDir dir(folder.path());
    for (const QString& name : dir.entryList(QDir::Files))
        dir.remove(name);
    return 0;
}
