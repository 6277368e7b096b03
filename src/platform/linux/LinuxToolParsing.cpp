/*
 * Pure readers of iputils ping output and of the /proc/net/route table, plus the formatter for the
 * ping timeout. Both route readers go through defaultRoutes and then pick the route with the
 * lowest metric; on a tie the first listed wins. Numbers are read in the C locale, so a decimal
 * point parses whatever the user's locale is.
 */
#include "platform/linux/LinuxToolParsing.h"

#include <QLocale>
#include <QRegularExpression>
#include <QtEndian>
#include <limits>

namespace platform {

namespace {

// Blank text is rejected rather than read as 0.
std::optional<double> readNumber(const QString& text) {
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || text.trimmed().isEmpty())
        return std::nullopt;
    return value;
}

// gateway is absent when the route lacks the gateway flag or its gateway field is zero.
struct DefaultRoute {
    QString interface;
    std::optional<QString> gateway;
    qint64 metric = 0;
};

constexpr quint32 routeUp = 0x1;      // RTF_UP
constexpr quint32 routeGateway = 0x2; // RTF_GATEWAY

// Reads base 16, the form the table uses for its address, flag and mask columns.
std::optional<quint32> readHex(const QString& text) {
    bool ok = false;
    const quint32 value = text.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return value;
}

// The table prints each address as the host-order reading of its network-order bytes.
QString dottedAddress(quint32 printed) {
    uchar bytes[4];
    // qToUnaligned writes the value in host byte order, which restores the order on the wire. On a
    // little-endian host 0x0101A8C0 gives the bytes C0 A8 01 01, that is 192.168.1.1.
    qToUnaligned(printed, bytes);
    return QStringLiteral("%1.%2.%3.%4").arg(bytes[0]).arg(bytes[1]).arg(bytes[2]).arg(bytes[3]);
}

std::vector<DefaultRoute> defaultRoutes(const QString& table) {
    std::vector<DefaultRoute> routes;
    const QStringList lines = table.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QStringList f =
            lines.at(i).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Skips lines with fewer than eight columns. The columns used are 0 interface, 1
        // destination, 2 gateway, 3 flags, 6 metric and 7 mask.
        if (f.size() < 8)
            continue;
        const auto destination = readHex(f.at(1)), gateway = readHex(f.at(2)), flags = readHex(f.at(3)),
                   mask = readHex(f.at(7));
        bool metricOk = false;
        const qint64 metric = f.at(6).toLongLong(&metricOk);
        if (!destination || !gateway || !flags || !mask || !metricOk)
            continue;
        // Keeps only default routes, meaning a zero destination and a zero mask, and only those
        // that are up.
        if (*destination != 0 || *mask != 0 || !(*flags & routeUp))
            continue;
        DefaultRoute route{f.at(0), std::nullopt, metric};
        if ((*flags & routeGateway) && *gateway != 0)
            route.gateway = dottedAddress(*gateway);
        routes.push_back(route);
    }
    return routes;
}

} // namespace

// Each field is taken from its first match only. For example, "4 packets transmitted, 3 received,
// 25% packet loss, time 3004ms" is cut at the marker and split on commas, and the last piece " 25"
// gives a loss of 25.
std::optional<PingStats> parseIputilsPingStats(const QString& output) {
    static const QString lossMarker = QStringLiteral("% packet loss");
    static const QString rttMarker = QStringLiteral("rtt min/avg/max/mdev = ");
    std::optional<double> loss, average, deviation;
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!loss) {
            const qsizetype at = line.indexOf(lossMarker);
            if (at >= 0) {
                const QStringList pieces = line.left(at).split(QLatin1Char(','), Qt::SkipEmptyParts);
                if (!pieces.isEmpty())
                    loss = readNumber(pieces.last());
            }
        }
        if (!average && line.startsWith(rttMarker)) {
            // "0.031/0.045/0.054/0.006 ms", sometimes followed by ", pipe 2".
            const QStringList pieces = line.mid(rttMarker.size()).split(QLatin1Char('/'));
            if (pieces.size() >= 4) {
                // The average is the second value. The deviation is the fourth, cut at its first
                // space, so "0.006 ms" gives 0.006.
                average = readNumber(pieces.at(1));
                if (average)
                    deviation = readNumber(pieces.at(3).section(QLatin1Char(' '), 0, 0));
            }
        }
    }
    if (!loss || !average || !deviation)
        return std::nullopt;
    return PingStats{*average, *deviation, *loss};
}

// Only routes with a gateway compete, and the strict less-than keeps the first of equal metrics.
std::optional<QString> parseProcNetRouteDefaultGateway(const QString& table) {
    std::optional<DefaultRoute> best;
    for (const DefaultRoute& route : defaultRoutes(table))
        if (route.gateway && (!best || route.metric < best->metric))
            best = route;
    if (!best)
        return std::nullopt;
    return best->gateway;
}

// Every default route competes, with or without a gateway, so a direct route with a lower metric
// beats a gatewayed one.
std::optional<QString> parseProcNetRouteDefaultInterface(const QString& table) {
    std::optional<DefaultRoute> best;
    for (const DefaultRoute& route : defaultRoutes(table))
        if (!best || route.metric < best->metric)
            best = route;
    if (!best)
        return std::nullopt;
    return best->interface;
}

// Uses the C locale and up to ten significant digits: 1500 gives "1.5" and 2000 gives "2".
QString iputilsTimeoutSeconds(int timeoutMs) {
    return QLocale::c().toString(static_cast<double>(timeoutMs) / 1000.0, 'g', 10);
}

} // namespace platform
