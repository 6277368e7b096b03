/*
 * In-memory test doubles for defaults, logging, interface listing and name resolution. The first
 * three guard their state with their own mutex, so tests and background code can use them from
 * different threads.
 */
#include "platform/sim/SimServices.h"

#include <sys/socket.h>

namespace platform {

bool MemoryDefaultsStore::contains(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

QVariant MemoryDefaultsStore::object(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_values.value(key);
}

void MemoryDefaultsStore::setValue(const QString& key, const QVariant& value) {
    {
        std::lock_guard lock(m_mutex);
        m_values.insert(key, value);
    }
    // Emitted after the lock is released, so a slot that reads the store back doesn't block on the
    // non-recursive mutex. It fires even when the value is unchanged.
    emit changed();
}

void MemoryDefaultsStore::remove(const QString& key) {
    {
        std::lock_guard lock(m_mutex);
        m_values.remove(key);
    }
    // Emitted even when the key was absent.
    emit changed();
}

void RecordingUnifiedLog::write(const QString& subsystem, const QString& category, Type type,
                                const QString& message) {
    std::lock_guard lock(m_mutex);
    m_records.push_back({subsystem, category, type, message});
}

std::vector<RecordingUnifiedLog::Record> RecordingUnifiedLog::records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::vector<RecordingUnifiedLog::Record> RecordingUnifiedLog::matching(const QString& messagePrefix) const {
    std::lock_guard lock(m_mutex);
    std::vector<Record> out;
    for (const auto& r : m_records)
        if (r.message.startsWith(messagePrefix))
            out.push_back(r);
    return out;
}

void RecordingUnifiedLog::clear() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

std::optional<std::vector<InterfaceAddress>> ScriptedInterfaceAddresses::list() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

void ScriptedInterfaceAddresses::set(std::optional<std::vector<InterfaceAddress>> entries) {
    std::lock_guard lock(m_mutex);
    m_entries = std::move(entries);
}

void ScriptedInterfaceAddresses::setCounters(const QString& name, quint32 received, quint32 sent) {
    std::lock_guard lock(m_mutex);
    // A list set to nullopt becomes an empty list here, so list() stops reporting none.
    if (!m_entries)
        m_entries.emplace();
    for (auto& e : *m_entries) {
        // Only the first link-level entry for the name is updated. Entries of other families for
        // the same name are left alone.
        if (e.name == name && e.family == AF_PACKET) {
            e.receivedBytes = received;
            e.sentBytes = sent;
            return;
        }
    }
    InterfaceAddress e;
    e.name = name;
    e.family = AF_PACKET;
    e.receivedBytes = received;
    e.sentBytes = sent;
    m_entries->push_back(e);
}

QCoro::Task<bool> ScriptedNameResolver::resolve(QString host) {
    asked.push_back(host);
    co_return answer(host);
}

QCoro::Task<std::optional<double>> ScriptedNameResolver::timedResolve(QString host) {
    // Every call is recorded, even one the answer rejects.
    asked.push_back(host);
    if (!answer(host))
        co_return std::nullopt;
    co_return lookupMs;
}

} // namespace platform
