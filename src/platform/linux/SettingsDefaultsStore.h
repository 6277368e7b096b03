#pragma once

#include "platform/DefaultsStore.h"

#include <QSettings>

#include <memory>
#include <mutex>

namespace platform {

// The user defaults as an INI file (by default ~/.config/Corvane/Corvane.conf).
class SettingsDefaultsStore final : public DefaultsStore {
public:
    // An empty path uses the per-user default location.
    explicit SettingsDefaultsStore(const QString& filePath = {});

    bool contains(const QString& key) const override;
    QVariant object(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

    QString filePath() const;
    // Where a file that could not be parsed was moved aside, if that happened.
    QString preservedBrokenFile() const { return m_preserved; }

private:
    void preserveIfBroken();

    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QString m_preserved;
};

} // namespace platform
