// The developer marker's settings (dev.txt), decoded as the app reads the file.
#include "FuzzInput.h"
#include "services/AppDiagnostics.h"

#include <QStringDecoder>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(fuzz::view(data, size));
    if (decoder.hasError())
        return 0;
    const QMap<QString, QString> settings = AppDiagnostics::parseSettings(text);
    (void)AppDiagnostics::boolSetting(settings,
                                      {QStringLiteral("analytics_collection"), QStringLiteral("ga4")}, true);
    return 0;
}
