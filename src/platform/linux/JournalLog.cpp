#include "platform/linux/JournalLog.h"

#include <syslog.h>
#include <systemd/sd-journal.h>

namespace platform {

bool JournalLog::isEnabled(const QString&, const QString&, Type) const {
    return true;
}

void JournalLog::write(const QString& subsystem, const QString& category, Type type, const QString& message) {
    int priority = LOG_INFO;
    switch (type) {
    case Type::Debug:
        priority = LOG_DEBUG;
        break;
    case Type::Info:
        priority = LOG_INFO;
        break;
    case Type::Error:
        priority = LOG_ERR;
        break;
    }
    const QByteArray msg = message.toUtf8();
    const QByteArray sub = subsystem.toUtf8();
    const QByteArray cat = category.toUtf8();
    // Message text is passed as an argument, never as a format, so it is logged verbatim. Without a
    // running journal the call fails and the record is dropped, which is what we want.
    sd_journal_send("MESSAGE=%s", msg.constData(), "PRIORITY=%d", priority, "SYSLOG_IDENTIFIER=corvane",
                    "CORVANE_SUBSYSTEM=%s", sub.constData(), "CORVANE_CATEGORY=%s", cat.constData(), nullptr);
}

} // namespace platform
