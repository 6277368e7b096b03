// corvane-wifi-probe: what Corvane's Linux Wi-Fi client reads, in the units and codes the application
// uses. Run it on a machine with a Wi-Fi card to check the platform layer against real hardware:
//
//   corvane-wifi-probe [--scan] [--scan-ssid NAME] [--events SECONDS] [--record DIR]
//
// --scan         also run a broadcast scan (over nl80211 with CAP_NET_ADMIN, else through NetworkManager)
// --scan-ssid    also run a directed scan for one network name
// --events       register the three event types and print every callback for that many seconds
// --record       write the raw nl80211 replies as hex fixtures (the format of tests/fixtures/nl80211)
//
// Exit status: 0 with a Wi-Fi interface, 1 without one, 2 for a usage error.
#include "platform/linux/LinuxWiFiClient.h"
#include "platform/linux/LinuxWiFiSystem.h"
#include "platform/linux/Nl80211Messages.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <cstdio>
#include <iostream>
#include <linux/nl80211.h>
#include <mutex>
#include <thread>

using namespace platform;

namespace {

std::mutex outputMutex;

void line(const QString& text) {
    std::lock_guard lock(outputMutex);
    std::cout << text.toStdString() << std::endl;
}

QString optionalText(const std::optional<QString>& v) {
    return v ? QStringLiteral("\"%1\"").arg(*v) : QStringLiteral("(none)");
}

QString channelText(const std::optional<WiFiChannel>& c) {
    if (!c)
        return QStringLiteral("(none)");
    static const char* widths[] = {"unknown", "20 MHz", "40 MHz", "80 MHz", "160 MHz"};
    const int w = c->channelWidth;
    return QStringLiteral("%1, width code %2 (%3)")
        .arg(c->channelNumber)
        .arg(w)
        .arg(QString::fromLatin1(w >= 0 && w <= 4 ? widths[w] : "?"));
}

QString codesText(const std::vector<int>& codes) {
    QStringList parts;
    for (int c : codes)
        parts << QString::number(c);
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QLatin1Char(','));
}

void printEntries(const std::vector<ScanEntry>& entries) {
    line(QStringLiteral("  %1  %2  %3  %4  %5  %6")
             .arg(QStringLiteral("BSSID"), -17)
             .arg(QStringLiteral("RSSI"), 5)
             .arg(QStringLiteral("NOISE"), 5)
             .arg(QStringLiteral("CH"), 4)
             .arg(QStringLiteral("W"), 1)
             .arg(QStringLiteral("CODES  SSID")));
    for (const ScanEntry& e : entries) {
        line(QStringLiteral("  %1  %2  %3  %4  %5  %6  %7")
                 .arg(e.bssid.value_or(QStringLiteral("(none)")), -17)
                 .arg(e.rssiValue, 5)
                 .arg(e.noiseMeasurement, 5)
                 .arg(e.wlanChannel ? e.wlanChannel->channelNumber : 0, 4)
                 .arg(e.wlanChannel ? e.wlanChannel->channelWidth : 0, 1)
                 .arg(codesText(e.securityCodes), -5)
                 .arg(optionalText(e.ssid)));
    }
}

void printScan(const QString& title, const ScanResult& r) {
    if (!r) {
        line(QStringLiteral("%1: failed: domain \"%2\", code %3, %4")
                 .arg(title, r.error().domain)
                 .arg(r.error().code)
                 .arg(r.error().description));
        return;
    }
    line(QStringLiteral("%1: %2 entries").arg(title).arg(r->size()));
    printEntries(*r);
}

bool writeHex(const QString& path, const QString& title, const nl80211::Reply& reply) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&f);
    const std::vector<nl80211::Message> messages = reply.valueOr({});
    out << "# " << title << "\n# Recorded by corvane-wifi-probe. Error " << (reply ? 0 : reply.error().code)
        << ", " << messages.size() << " messages.\n";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i)
            out << "---\n";
        out << "# command " << messages[i].command << "\n";
        const QByteArray& b = messages[i].attributes;
        for (qsizetype at = 0; at < b.size(); at += 16)
            out << b.mid(at, 16).toHex(' ') << "\n";
    }
    return true;
}

int record(const QString& directory, uint32_t ifindex) {
    const auto opened = nl80211::LibnlTransport::open();
    if (!opened) {
        line(QStringLiteral("Cannot record: %1").arg(opened.error().description));
        return 1;
    }
    const auto& transport = *opened;
    QDir().mkpath(directory);
    const QByteArray onInterface = nl80211::interfaceDumpRequest(ifindex);
    const struct {
        const char* file;
        uint8_t command;
        QByteArray attributes;
        const char* title;
    } dumps[] = {
        {"interface-dump.hex", NL80211_CMD_GET_INTERFACE, QByteArray(), "GET_INTERFACE dump"},
        {"station.hex", NL80211_CMD_GET_STATION, onInterface, "GET_STATION dump of the default interface"},
        {"survey-dump.hex", NL80211_CMD_GET_SURVEY, onInterface, "GET_SURVEY dump of the default interface"},
        {"scan-dump.hex", NL80211_CMD_GET_SCAN, onInterface, "GET_SCAN dump of the default interface"},
    };
    for (const auto& d : dumps) {
        const QString path = QDir(directory).filePath(QString::fromLatin1(d.file));
        const auto reply = transport->request(d.command, d.attributes, true);
        if (!writeHex(path, QString::fromLatin1(d.title), reply)) {
            line(QStringLiteral("Cannot write %1").arg(path));
            return 1;
        }
        line(QStringLiteral("Recorded %1 (%2 messages)").arg(path).arg(reply ? reply->size() : 0));
    }
    return 0;
}

class PrintingDelegate final : public WiFiEventDelegate {
public:
    void ssidDidChange(const QString& name) override {
        line(QStringLiteral("event: ssidDidChange(%1)").arg(name));
    }
    void linkDidChange(const QString& name) override {
        line(QStringLiteral("event: linkDidChange(%1)").arg(name));
    }
    void powerStateDidChange(const QString& name) override {
        line(QStringLiteral("event: powerStateDidChange(%1)").arg(name));
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-wifi-probe"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Prints what Corvane's Linux Wi-Fi client sees."));
    parser.addHelpOption();
    const QCommandLineOption scan(QStringLiteral("scan"), QStringLiteral("Run a broadcast scan."));
    const QCommandLineOption scanSsid(QStringLiteral("scan-ssid"),
                                      QStringLiteral("Run a directed scan for a name."),
                                      QStringLiteral("name"));
    const QCommandLineOption events(QStringLiteral("events"),
                                    QStringLiteral("Print Wi-Fi events for some seconds."),
                                    QStringLiteral("seconds"));
    const QCommandLineOption recordDir(QStringLiteral("record"),
                                       QStringLiteral("Write raw nl80211 replies as hex fixtures."),
                                       QStringLiteral("directory"));
    parser.addOptions({scan, scanSsid, events, recordDir});
    parser.process(app);
    bool secondsOk = true;
    const int seconds = parser.isSet(events) ? parser.value(events).toInt(&secondsOk) : 0;
    if (!secondsOk || seconds < 0) {
        std::cerr << "--events needs a number of seconds" << std::endl;
        return 2;
    }

    LinuxWiFiClient client;
    const auto wifi = client.interface();
    if (!wifi) {
        if (const auto opened = nl80211::LibnlTransport::open(); !opened)
            line(QStringLiteral("No Wi-Fi interface found (%1)").arg(opened.error().description));
        else
            line(QStringLiteral("No Wi-Fi interface found (nl80211 lists no station-mode interface)"));
        return 1;
    }

    line(QStringLiteral("interface:        %1").arg(optionalText(wifi->interfaceName())));
    line(QStringLiteral("power:            %1")
             .arg(wifi->powerOn() ? QStringLiteral("on") : QStringLiteral("off")));
    line(QStringLiteral("ssid:             %1").arg(optionalText(wifi->ssid())));
    line(QStringLiteral("bssid:            %1").arg(optionalText(wifi->bssid())));
    line(QStringLiteral("rssi:             %1 dBm").arg(wifi->rssiValue()));
    line(QStringLiteral("noise:            %1 dBm").arg(wifi->noiseMeasurement()));
    line(QStringLiteral("transmit rate:    %1 Mbps").arg(wifi->transmitRate()));
    line(QStringLiteral("channel:          %1").arg(channelText(wifi->wlanChannel())));
    line(QStringLiteral("scans through:    %1")
             .arg(linuxwifi::processHasNetAdminCapability()
                      ? QStringLiteral("nl80211 (this process has CAP_NET_ADMIN)")
                      : QStringLiteral("NetworkManager (no CAP_NET_ADMIN)")));

    QStringList saved;
    if (const auto profiles = wifi->networkProfiles())
        for (const auto& p : *profiles)
            saved << optionalText(p.ssid);
    line(QStringLiteral("saved networks:   %1")
             .arg(saved.isEmpty() ? QStringLiteral("(none)") : saved.join(QStringLiteral(", "))));
    QStringList preferred;
    for (const auto& n : wifi->preferredNetworkNames())
        preferred << QStringLiteral("\"%1\"").arg(n);
    line(QStringLiteral("preferred:        %1")
             .arg(preferred.isEmpty() ? QStringLiteral("(none)") : preferred.join(QStringLiteral(", "))));

    if (const auto cached = wifi->cachedScanResults()) {
        line(QStringLiteral(
                 "cached scan results: %1 entries (codes: 0 open, 1 WEP, 2 WPA, 3 WPA mixed, 4 WPA2, "
                 "7 WPA Ent., 9 WPA2 Ent., 11 WPA3, 12 WPA3 Ent., 13 WPA3 transition)")
                 .arg(cached->size()));
        printEntries(*cached);
    } else {
        line(QStringLiteral("cached scan results: (unavailable)"));
    }

    if (parser.isSet(scan))
        printScan(QStringLiteral("broadcast scan"), wifi->scanForNetworks(std::nullopt, true));
    if (parser.isSet(scanSsid))
        printScan(QStringLiteral("directed scan for \"%1\"").arg(parser.value(scanSsid)),
                  wifi->scanForNetworks(parser.value(scanSsid).toUtf8(), true));

    if (parser.isSet(recordDir)) {
        // The interface index is not part of WiFiInterface; find it again from the dump.
        const auto transport = nl80211::LibnlTransport::open();
        std::optional<nl80211::InterfaceInfo> chosen;
        if (transport) {
            std::vector<nl80211::InterfaceInfo> all;
            for (const auto& m : (*transport)->request(NL80211_CMD_GET_INTERFACE, {}, true).valueOr({}))
                if (auto i = nl80211::parseInterface(m.attributes))
                    all.push_back(*i);
            chosen = nl80211::defaultInterface(all);
        }
        if (!chosen || record(parser.value(recordDir), chosen->ifindex) != 0)
            return 1;
    }

    if (seconds > 0) {
        PrintingDelegate delegate;
        client.setDelegate(&delegate);
        for (WiFiEventType t :
             {WiFiEventType::SSIDDidChange, WiFiEventType::LinkDidChange, WiFiEventType::PowerDidChange}) {
            if (const Result<void> started = client.startMonitoringEvent(t))
                line(QStringLiteral("monitoring event type %1").arg(static_cast<int>(t)));
            else
                line(QStringLiteral("Failed to start Wi-Fi monitoring: %1").arg(started.error().description));
        }
        line(QStringLiteral("waiting %1 s for events (toggle Wi-Fi, connect, disconnect)").arg(seconds));
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        client.setDelegate(nullptr);
    }
    return 0;
}
