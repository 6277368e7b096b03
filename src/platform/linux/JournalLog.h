#pragma once

#include "platform/UnifiedLog.h"

namespace platform {

// The system journal: MESSAGE, PRIORITY, and the subsystem and category as fields of their own.
class JournalLog final : public UnifiedLog {
public:
    bool isEnabled(const QString& subsystem, const QString& category, Type type) const override;
    void write(const QString& subsystem, const QString& category, Type type, const QString& message) override;
};

} // namespace platform
