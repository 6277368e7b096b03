#pragma once

#include "platform/Bundle.h"
#include "platform/DefaultsStore.h"
#include "platform/Network.h"
#include "platform/SerialQueue.h"
#include "platform/UnifiedLog.h"

#include <QHash>
#include <QMap>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

// User defaults kept in memory.
class MemoryDefaultsStore final : public DefaultsStore {
public:
    bool contains(const QString& key) const override;
    QVariant object(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    mutable std::mutex m_mutex;
    QHash<QString, QVariant> m_values;
};

// Keeps every record written to it.
class RecordingUnifiedLog final : public UnifiedLog {
public:
    struct Record {
        QString subsystem;
        QString category;
        Type type;
        QString message;
    };
    bool isEnabled(const QString&, const QString&, Type) const override { return true; }
    void write(const QString& subsystem, const QString& category, Type type, const QString& message) override;
    std::vector<Record> records() const;
    // Records whose message starts with the given text.
    std::vector<Record> matching(const QString& messagePrefix) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
};

class FixedBundle final : public Bundle {
public:
    std::optional<QString> identifierValue = QStringLiteral("org.corvane.Corvane.tests");
    std::optional<QString> shortVersionValue = QStringLiteral("1.2.3");
    std::optional<QString> buildNumberValue = QStringLiteral("45");
    QString locationValue = QStringLiteral("/opt/corvane/bin/corvane");
    QString osVersionValue = QStringLiteral("Debian GNU/Linux 12 (bookworm)");

    std::optional<QString> identifier() const override { return identifierValue; }
    std::optional<QString> shortVersion() const override { return shortVersionValue; }
    std::optional<QString> buildNumber() const override { return buildNumberValue; }
    QString location() const override { return locationValue; }
    QString operatingSystemVersion() const override { return osVersionValue; }
};

// An interface list that tests script; counters can be changed between reads.
class ScriptedInterfaceAddresses final : public InterfaceAddresses {
public:
    std::optional<std::vector<InterfaceAddress>> list() const override;
    void set(std::optional<std::vector<InterfaceAddress>> entries);
    // Sets the link counters of one interface's link-level entry, adding it when missing.
    void setCounters(const QString& name, quint32 received, quint32 sent);

private:
    mutable std::mutex m_mutex;
    std::optional<std::vector<InterfaceAddress>> m_entries = std::vector<InterfaceAddress>{};
};

// A resolver whose answer a test chooses.
class ScriptedNameResolver final : public NameResolver {
public:
    QCoro::Task<bool> resolve(QString host) override;
    // Reports lookupMs for every name the answer resolves.
    QCoro::Task<std::optional<double>> timedResolve(QString host) override;
    std::function<bool(const QString&)> answer = [](const QString&) { return true; };
    double lookupMs = 12.5;
    std::vector<QString> asked;
};

} // namespace platform
