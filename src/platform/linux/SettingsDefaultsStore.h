#pragma once

#include "platform/DefaultsStore.h"

#include <QSettings>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// The user defaults as an INI file (by default ~/.config/Corvane/Corvane.ini).
class SettingsDefaultsStore final : public DefaultsStore {
public:
    // An empty path uses the per-user default location.
    explicit SettingsDefaultsStore(const QString& filePath = {});

    bool contains(const QString& key) const override;
    QVariant object(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

    QString filePath() const;
    // Where the file was copied before anything rewrote it, when it did not read back whole.
    QString preservedBrokenFile() const;

private:
    void keepWhatReads();
    void write(const QString& key, const std::function<void(QSettings&)>& change);

    std::function<std::unique_ptr<QSettings>()> m_open;
    QString m_path;
    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QString m_preserved;
};

} // namespace platform
