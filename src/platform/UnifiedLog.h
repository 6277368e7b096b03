#pragma once

#include <QString>

namespace platform {

// The system log: one record per call with a subsystem, a category, a type and a public text.
class UnifiedLog {
public:
    enum class Type { Debug, Info, Error };
    virtual ~UnifiedLog() = default;
    virtual bool isEnabled(const QString& subsystem, const QString& category, Type type) const = 0;
    virtual void write(const QString& subsystem, const QString& category, Type type,
                       const QString& message) = 0;
};

} // namespace platform
