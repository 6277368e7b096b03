#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

// Per-key persistent storage of texts, numbers and Booleans (the user defaults). Safe to use from any
// thread. Readings convert the way the platform store does: a number stored as text reads as that
// number, a value with no numeric or Boolean reading reads as 0 or false.
class DefaultsStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DefaultsStore() override = default;

    // Whether any object at all is stored under the key.
    virtual bool contains(const QString& key) const = 0;
    // The raw stored object, or an invalid QVariant when none.
    virtual QVariant object(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;

    // Conversions shared by every implementation.
    double doubleValue(const QString& key) const;
    bool boolValue(const QString& key) const;
    // The stored text, or a null QString when nothing or a non-text is stored.
    QString stringValue(const QString& key) const;

    static double toDouble(const QVariant& value);
    static bool toBool(const QVariant& value);

    // Something about the backing file worth a line in the log: a write that failed, a copy kept of a
    // file that did not read back whole.
    struct Fault {
        bool isError = false; // otherwise a warning
        QString message;
        QMap<QString, QString> metadata;
    };
    using FaultReporter = std::function<void(const Fault&)>;
    // Where faults go from now on; those met before there was anyone to tell are handed over now.
    void setFaultReporter(FaultReporter reporter);

protected:
    // From any thread.
    void reportFault(Fault fault);

signals:
    // Emitted after every write or removal, from the writing thread.
    void changed();

private:
    std::mutex m_faultsMutex;
    FaultReporter m_faultReporter;
    std::vector<Fault> m_pendingFaults;
};

} // namespace platform
