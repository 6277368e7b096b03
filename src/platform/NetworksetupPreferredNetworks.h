#pragma once

#include "platform/ToolRunner.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace platform {

// The preferred-network list of the BSD-derived desktop platform, read from its `networksetup` tool.
// A Wi-Fi interface implementation for that platform answers preferredNetworkNames() with it.
struct NetworksetupPreferredNetworks {
    static inline const QString defaultToolPath = QStringLiteral("/usr/sbin/networksetup");

    // The names in the tool's output, trimmed, case kept, each once in the order listed; the heading
    // ("Preferred networks on en0:") and blank lines are skipped. Absent when the output is not UTF-8.
    static std::optional<std::vector<QString>> parse(const QByteArray& output);

    // Runs `networksetup -listpreferredwirelessnetworks <interfaceName>` and waits for it. A launch
    // failure, an exit status other than 0 or output that is not UTF-8 gives no names.
    static std::vector<QString> list(ToolRunner& tools, const QString& interfaceName,
                                     const QString& toolPath = defaultToolPath);
};

} // namespace platform
