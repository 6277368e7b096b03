#include "platform/linux/SettingsDefaultsStore.h"

#include <QDateTime>
#include <QFile>

namespace platform {

SettingsDefaultsStore::SettingsDefaultsStore(const QString& filePath) {
    if (filePath.isEmpty())
        m_settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                 QStringLiteral("Corvane"), QStringLiteral("Corvane"));
    else
        m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    preserveIfBroken();
}

// QSettings reads what it can of a malformed file and would overwrite the rest on its next write;
// keep a copy of the original so nothing the user had is lost.
void SettingsDefaultsStore::preserveIfBroken() {
    if (m_settings->status() != QSettings::FormatError)
        return;
    const QString path = m_settings->fileName();
    const QString aside =
        path + QStringLiteral(".broken-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss"));
    if (QFile::copy(path, aside))
        m_preserved = aside;
}

QString SettingsDefaultsStore::filePath() const {
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

bool SettingsDefaultsStore::contains(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

QVariant SettingsDefaultsStore::object(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->value(key);
}

void SettingsDefaultsStore::setValue(const QString& key, const QVariant& value) {
    {
        std::lock_guard lock(m_mutex);
        m_settings->setValue(key, value);
        m_settings->sync();
    }
    emit changed();
}

void SettingsDefaultsStore::remove(const QString& key) {
    {
        std::lock_guard lock(m_mutex);
        m_settings->remove(key);
        m_settings->sync();
    }
    emit changed();
}

} // namespace platform
