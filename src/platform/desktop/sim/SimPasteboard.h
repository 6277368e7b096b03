#pragma once

#include "platform/desktop/Desktop.h"

#include <QStringList>

namespace platform {

// A clipboard in memory that also keeps every operation, in order ("clear", "set:<text>").
class SimPasteboard final : public Pasteboard {
public:
    void clearContents() override;
    void setString(const QString& text) override;

    // The current text; none after a clear.
    std::optional<QString> contents;
    QStringList operations;
};

} // namespace platform
