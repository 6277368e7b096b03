#include "platform/NetworksetupPreferredNetworks.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace platform {

std::optional<std::vector<QString>> NetworksetupPreferredNetworks::parse(const QByteArray& output) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(output);
    if (decoder.hasError())
        return std::nullopt;

    std::vector<QString> names;
    QSet<QString> seen;
    // Any line break character ends a line; the empty piece between \r and \n is skipped below.
    static const QRegularExpression lineBreak(
        QStringLiteral("[\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    const QStringList lines = text.split(lineBreak);
    for (const QString& line : lines) {
        const QString name = line.trimmed();
        if (name.isEmpty() || name.toLower().startsWith(QStringLiteral("preferred networks on")))
            continue;
        if (!seen.contains(name)) {
            seen.insert(name);
            names.push_back(name);
        }
    }
    return names;
}

std::vector<QString> NetworksetupPreferredNetworks::list(ToolRunner& tools, const QString& interfaceName,
                                                         const QString& toolPath) {
    const ToolResult result =
        tools.runSync(toolPath, {QStringLiteral("-listpreferredwirelessnetworks"), interfaceName});
    if (!result.launched || !result.exitedNormally || result.exitStatus != 0)
        return {};
    return parse(result.output).value_or(std::vector<QString>{});
}

} // namespace platform
