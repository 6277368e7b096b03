/*
 * Reads the text output of ping, netstat and route one line at a time. The helpers trim only blank
 * characters and accept only a bare number written with a point, whatever the locale.
 */
#include "platform/BsdToolParsing.h"

#include <QLocale>

namespace platform {

namespace {

// Spaces and tabs, not line breaks: a carriage return stays part of its line.
bool isBlank(QChar c) {
    // Separator_Space also covers non-breaking and other Unicode spaces.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimBlanks(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// A decimal number and nothing else: surrounding white space of any kind makes it unreadable.
std::optional<double> readNumber(const QString& text) {
    // Leading or trailing white space of any kind, a carriage return included, rejects the text,
    // so "25.0\r" does not read.
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    bool ok = false;
    // The C locale requires a decimal point whatever the user's locale.
    const double value = QLocale::c().toDouble(text, &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<PingStats> parsePingStats(const QString& output) {
    static const QString lossMarker = QStringLiteral("% packet loss");
    static const QString roundTripMarker = QStringLiteral("round-trip min/avg/max/stddev = ");
    std::optional<double> loss, average, deviation;
    // For each value, the first line that reads successfully wins; later matching lines are
    // ignored.
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (!loss) {
            const qsizetype at = line.indexOf(lossMarker);
            if (at >= 0) {
                // For "3 packets transmitted, 3 packets received, 25.0% packet loss", the last
                // comma piece before the marker, " 25.0", trims to 25.0.
                const QStringList pieces = line.left(at).split(QLatin1Char(','), Qt::SkipEmptyParts);
                if (!pieces.isEmpty())
                    loss = readNumber(trimBlanks(pieces.last()));
            }
        }
        if (!average) {
            const qsizetype at = line.indexOf(roundTripMarker);
            if (at >= 0) {
                // For "= 10.1/12.5/15.0/2.3 ms", the pieces are 10.1, 12.5, 15.0 and "2.3 ms"; the
                // average is 12.5 and the deviation is 2.3 once " ms" is removed. If the average
                // fails to read, a later line may still settle both.
                const QStringList pieces =
                    line.mid(at + roundTripMarker.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
                if (pieces.size() >= 4) {
                    average = readNumber(pieces.at(1));
                    // The line that settles the average settles the deviation too.
                    if (average)
                        deviation = readNumber(QString(pieces.at(3)).remove(QStringLiteral(" ms")));
                }
            }
        }
    }
    if (!loss || !average || !deviation)
        return std::nullopt;
    return PingStats{*average, *deviation, *loss};
}

std::optional<QString> parseNetstatDefaultGateway(const QString& output) {
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        // Splits on single spaces only, so tab-separated columns are not split.
        const QStringList pieces = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // An IPv6 default carries a "%" zone; a link default has no dot.
        if (pieces.size() >= 2 && pieces.at(0) == QLatin1String("default") &&
            pieces.at(1).contains(QLatin1Char('.')) && !pieces.at(1).contains(QLatin1Char('%')))
            return pieces.at(1);
    }
    return std::nullopt;
}

std::optional<QString> parseRouteDefaultInterface(const QString& output) {
    static const QString marker = QStringLiteral("interface:");
    for (const QString& raw : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString line = trimBlanks(raw);
        if (line.startsWith(marker))
            return trimBlanks(QString(line).remove(marker));
    }
    return std::nullopt;
}

} // namespace platform
