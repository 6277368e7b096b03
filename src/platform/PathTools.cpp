#include "platform/PathTools.h"

#include "platform/ToolRunner.h"

#include <QStringDecoder>

namespace platform {

std::optional<QString> decodeToolOutput(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QCoro::Task<std::optional<PingStats>> runPingTool(std::shared_ptr<ToolRunner> tools, QString path,
                                                  QStringList arguments,
                                                  std::optional<PingStats> (*parse)(const QString&)) {
    const ToolResult result = co_await tools->run(path, arguments);
    if (!result.launched)
        co_return std::nullopt;
    const std::optional<QString> text = decodeToolOutput(result.output);
    if (!text)
        co_return std::nullopt;
    co_return parse(*text);
}

} // namespace platform
