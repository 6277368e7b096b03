// corvane-wifi-probe: what Corvane's Linux Wi-Fi client reads, in the units and codes the application
// uses. Run it on a machine with a Wi-Fi card to check the platform layer against real hardware:
//
//   corvane-wifi-probe [--scan] [--scan-ssid NAME] [--events SECONDS] [--record DIR] [--json]
//
// --scan         also run a broadcast scan (over nl80211 with CAP_NET_ADMIN, else through NetworkManager)
// --scan-ssid    also run a directed scan for one network name
// --events       register the three event types and print every callback for that many seconds
// --record       write the raw nl80211 replies as hex fixtures (the format of tests/fixtures/nl80211)
// --json         print one JSON object a line instead of text, for scripts
//
// Exit status: 0 with a Wi-Fi interface, 1 without one, 2 for a usage error.
#include "platform/linux/LinuxWiFiClient.h"
#include "platform/linux/LinuxWiFiSystem.h"
#include "platform/linux/Nl80211Messages.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <linux/nl80211.h>
#include <mutex>
#include <net/if.h>

using namespace platform;

namespace {

// Serializes writes so that each printed line stays whole when line() is called from more than one
// thread.
std::mutex outputMutex;

// Set once in main from --json before anything is printed; say() and printEntries() both check it
// to choose between text and JSON output.
bool jsonOutput = false;

// std::endl flushes after every line, so output piped to a script appears as soon as it is
// printed.
void line(const QString& text) {
    std::lock_guard lock(outputMutex);
    std::cout << text.toStdString() << std::endl;
}

// A text line, or in JSON mode the object (and nothing for lines without one).
void say(const QString& text, const QJsonObject& object = {}) {
    // An empty text prints nothing in text mode, which lets main emit its status as JSON only (say
    // with no text) and print its own text lines separately.
    if (!jsonOutput) {
        if (!text.isEmpty())
            line(text);
    } else if (!object.isEmpty()) {
        // Compact formatting keeps each object on a single line, giving one JSON object per output
        // line.
        line(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }
}

// An absent value becomes JSON null, so the key is still present and scripts can tell "none" from
// a missing field.
QJsonValue optionalJson(const std::optional<QString>& v) {
    return v ? QJsonValue(*v) : QJsonValue();
}

// 0 dBm is what an interface without a channel survey reports.
QJsonValue noiseJson(int noise) {
    // A noise of -92 stays -92, while 0 becomes null, matching the "--" and "(not measured)" shown
    // in text mode.
    return noise != 0 ? QJsonValue(noise) : QJsonValue();
}

// Channel and width are both null when the entry has no channel; the codes array may be empty.
QJsonObject entryJson(const ScanEntry& e) {
    QJsonArray codes;
    for (int c : e.securityCodes)
        codes.append(c);
    return {
        {QStringLiteral("bssid"), optionalJson(e.bssid)},
        {QStringLiteral("ssid"), optionalJson(e.ssid)},
        {QStringLiteral("rssi"), e.rssiValue},
        {QStringLiteral("noise"), noiseJson(e.noiseMeasurement)},
        {QStringLiteral("channel"), e.wlanChannel ? QJsonValue(e.wlanChannel->channelNumber) : QJsonValue()},
        {QStringLiteral("width"), e.wlanChannel ? QJsonValue(e.wlanChannel->channelWidth) : QJsonValue()},
        {QStringLiteral("codes"), codes}};
}

QString optionalText(const std::optional<QString>& v) {
    // Quoting keeps an empty SSID visible as "" and distinct from an absent one, which prints
    // (none).
    return v ? QStringLiteral("\"%1\"").arg(*v) : QStringLiteral("(none)");
}

QString channelText(const std::optional<WiFiChannel>& c) {
    if (!c)
        return QStringLiteral("(none)");
    // Width codes 0 to 4 index this table and anything else prints "?", so channel 36 with code 3
    // reads "36, width code 3 (80 MHz)".
    static const char* widths[] = {"unknown", "20 MHz", "40 MHz", "80 MHz", "160 MHz"};
    const int w = c->channelWidth;
    return QStringLiteral("%1, width code %2 (%3)")
        .arg(c->channelNumber)
        .arg(w)
        .arg(QString::fromLatin1(w >= 0 && w <= 4 ? widths[w] : "?"));
}

// Codes {4, 11} give "4,11", and an empty list gives "-" so the column never collapses.
QString codesText(const std::vector<int>& codes) {
    QStringList parts;
    for (int c : codes)
        parts << QString::number(c);
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QLatin1Char(','));
}

// Prints nothing in JSON mode because scanJson already carries the entries inside the scan object.
void printEntries(const std::vector<ScanEntry>& entries) {
    if (jsonOutput)
        return;
    // In QString::arg a negative field width pads on the right (left-aligns) and a positive one
    // right-aligns; the header widths match the row widths below so the columns line up.
    line(QStringLiteral("  %1  %2  %3  %4  %5  %6")
             .arg(QStringLiteral("BSSID"), -17)
             .arg(QStringLiteral("RSSI"), 5)
             .arg(QStringLiteral("NOISE"), 5)
             .arg(QStringLiteral("CH"), 4)
             .arg(QStringLiteral("W"), 1)
             .arg(QStringLiteral("CODES  SSID")));
    for (const ScanEntry& e : entries) {
        // Entries without a channel print 0 for both channel and width; codes are left-aligned in
        // at least five characters, and the SSID comes last because its length varies.
        line(QStringLiteral("  %1  %2  %3  %4  %5  %6  %7")
                 .arg(e.bssid.value_or(QStringLiteral("(none)")), -17)
                 .arg(e.rssiValue, 5)
                 .arg(e.noiseMeasurement != 0 ? QString::number(e.noiseMeasurement) : QStringLiteral("--"), 5)
                 .arg(e.wlanChannel ? e.wlanChannel->channelNumber : 0, 4)
                 .arg(e.wlanChannel ? e.wlanChannel->channelWidth : 0, 1)
                 .arg(codesText(e.securityCodes), -5)
                 .arg(optionalText(e.ssid)));
    }
}

QJsonObject scanJson(const QString& kind, const std::vector<ScanEntry>& entries) {
    QJsonArray list;
    for (const ScanEntry& e : entries)
        list.append(entryJson(e));
    return {{QStringLiteral("type"), QStringLiteral("scan")},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("entries"), list}};
}

void printScan(const QString& title, const QString& kind, const ScanResult& r) {
    // A false result carries an error with a domain, code and description; the JSON form drops the
    // domain and keeps only the description and code.
    if (!r) {
        say(QStringLiteral("%1: failed: domain \"%2\", code %3, %4")
                .arg(title, r.error().domain)
                .arg(r.error().code)
                .arg(r.error().description),
            {{QStringLiteral("type"), QStringLiteral("scan")},
             {QStringLiteral("kind"), kind},
             {QStringLiteral("error"), r.error().description},
             {QStringLiteral("code"), r.error().code}});
        return;
    }
    // Text mode prints a count line followed by the rows; JSON mode prints one scan object
    // containing all the entries.
    say(QStringLiteral("%1: %2 entries").arg(title).arg(r->size()), scanJson(kind, *r));
    printEntries(*r);
}

// Writes header comments (title, error code with 0 meaning success, message count), then for each
// message a "# command N" line and its attribute bytes as space-separated hex, with messages
// separated by "---". Returns false only when the file cannot be opened.
bool writeHex(const QString& path, const QString& title, const nl80211::Reply& reply) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&f);
    // A failed reply yields an empty list, so the file still gets its header, showing the error
    // code and 0 messages.
    const std::vector<nl80211::Message> messages = reply.valueOr({});
    out << "# " << title << "\n# Recorded by corvane-wifi-probe. Error " << (reply ? 0 : reply.error().code)
        << ", " << messages.size() << " messages.\n";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i)
            out << "---\n";
        out << "# command " << messages[i].command << "\n";
        const QByteArray& b = messages[i].attributes;
        // Sixteen bytes per line, so a 40-byte attribute block is written as lines of 16, 16 and 8
        // bytes.
        for (qsizetype at = 0; at < b.size(); at += 16)
            out << b.mid(at, 16).toHex(' ') << "\n";
    }
    return true;
}

// Opens its own netlink transport, separate from the client's, and writes four dump files. It
// returns 1 at the first transport or file failure, leaving earlier files in place, and returns 0
// otherwise.
int record(const QString& directory, uint32_t ifindex) {
    const auto opened = nl80211::LibnlTransport::open();
    if (!opened) {
        line(QStringLiteral("Cannot record: %1").arg(opened.error().description));
        return 1;
    }
    const auto& transport = *opened;
    // The result of mkpath is not checked; if the directory cannot be created, the first writeHex
    // fails to open its file and the run stops with "Cannot write".
    QDir().mkpath(directory);
    // Attributes built from ifindex and shared by the three per-interface dumps; the interface
    // dump sends no attributes, so it is not limited to one interface.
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
        // A failed reply still produces a file, but the count shown here is 0.
        line(QStringLiteral("Recorded %1 (%2 messages)").arg(path).arg(reply ? reply->size() : 0));
    }
    return 0;
}

// Prints each callback with the interface the client would read now.
class PrintingDelegate final : public WiFiEventDelegate {
public:
    // Keeps a reference to the client, so the client must outlive the delegate; main clears the
    // delegate before the delegate is destroyed.
    explicit PrintingDelegate(LinuxWiFiClient& client) : m_client(client) {}
    void ssidDidChange(const QString& name) override { print("ssidDidChange", "ssid", name); }
    void linkDidChange(const QString& name) override { print("linkDidChange", "link", name); }
    void powerStateDidChange(const QString& name) override { print("powerStateDidChange", "power", name); }

private:
    // Asks the client at callback time, so the output shows the interface it would read after the
    // change. name is the interface the event reported; "chosen" is an empty string in JSON when
    // there is none.
    void print(const char* callback, const char* kind, const QString& name) {
        const QString chosen = m_client.stationInterfaceName();
        say(QStringLiteral("event: %1(%2), reading %3")
                .arg(QString::fromLatin1(callback), name,
                     chosen.isEmpty() ? QStringLiteral("(none)") : chosen),
            {{QStringLiteral("type"), QStringLiteral("event")},
             {QStringLiteral("event"), QString::fromLatin1(kind)},
             {QStringLiteral("interface"), name},
             {QStringLiteral("chosen"), chosen}});
    }
    LinuxWiFiClient& m_client;
};

} // namespace

int main(int argc, char** argv) {
    // The application object is needed for command-line parsing and for the event loop that
    // --events runs.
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
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print one JSON object a line."));
    parser.addOptions({scan, scanSsid, events, recordDir, json});
    // process() handles --help and unknown options itself and ends the program, so the code after
    // it sees only valid options.
    parser.process(app);
    jsonOutput = parser.isSet(json);
    bool secondsOk = true;
    // Without --events, seconds is 0 and monitoring is skipped. "--events abc" fails toInt and
    // "--events -5" is negative, and both exit with status 2; "--events 0" is accepted and does
    // nothing.
    const int seconds = parser.isSet(events) ? parser.value(events).toInt(&secondsOk) : 0;
    if (!secondsOk || seconds < 0) {
        std::cerr << "--events needs a number of seconds" << std::endl;
        return 2;
    }

    LinuxWiFiClient client;
    const auto wifi = client.interface();
    // The interface lookup gives nothing when there is no station-mode interface; the probe then
    // reports why and exits with status 1.
    if (!wifi) {
        QString reason = QStringLiteral("nl80211 lists no station-mode interface");
        // Opens netlink a second time only to explain the failure: if that open fails, its error
        // replaces the generic reason.
        if (const auto opened = nl80211::LibnlTransport::open(); !opened)
            reason = opened.error().description;
        say(QStringLiteral("No Wi-Fi interface found (%1)").arg(reason),
            {{QStringLiteral("type"), QStringLiteral("status")}, {QStringLiteral("error"), reason}});
        return 1;
    }

    // Reads every value once so the JSON object and the text lines describe the same snapshot.
    const bool power = wifi->powerOn();
    const auto ssid = wifi->ssid();
    const auto bssid = wifi->bssid();
    const int rssi = wifi->rssiValue();
    const int noise = wifi->noiseMeasurement();
    const double rate = wifi->transmitRate();
    const auto channel = wifi->wlanChannel();
    const auto associated = wifi->associatedScanEntry();
    QJsonValue securityJson;
    // Security codes come from the associated access point's scan entry and stay null when that
    // entry cannot be read.
    if (associated) {
        QJsonArray codes;
        for (int c : associated->securityCodes)
            codes.append(c);
        securityJson = codes;
    }
    // The text is empty, so this prints only in JSON mode; text mode prints its lines below
    // instead.
    say({}, {{QStringLiteral("type"), QStringLiteral("status")},
             {QStringLiteral("interface"), optionalJson(wifi->interfaceName())},
             {QStringLiteral("power"), power},
             {QStringLiteral("ssid"), optionalJson(ssid)},
             {QStringLiteral("bssid"), optionalJson(bssid)},
             {QStringLiteral("rssi"), rssi},
             {QStringLiteral("noise"), noiseJson(noise)},
             {QStringLiteral("txRate"), rate},
             {QStringLiteral("channel"), channel ? QJsonValue(channel->channelNumber) : QJsonValue()},
             {QStringLiteral("width"), channel ? QJsonValue(channel->channelWidth) : QJsonValue()},
             {QStringLiteral("securityCodes"), securityJson}});
    if (!jsonOutput) {
        line(QStringLiteral("interface:        %1").arg(optionalText(wifi->interfaceName())));
        line(
            QStringLiteral("power:            %1").arg(power ? QStringLiteral("on") : QStringLiteral("off")));
        line(QStringLiteral("ssid:             %1").arg(optionalText(ssid)));
        line(QStringLiteral("bssid:            %1").arg(optionalText(bssid)));
        line(QStringLiteral("rssi:             %1 dBm").arg(rssi));
        line(QStringLiteral("noise:            %1")
                 .arg(noise != 0 ? QStringLiteral("%1 dBm").arg(noise) : QStringLiteral("(not measured)")));
        line(QStringLiteral("transmit rate:    %1 Mbps").arg(rate));
        line(QStringLiteral("channel:          %1").arg(channelText(channel)));
        line(QStringLiteral("security codes:   %1 (of the associated access point)")
                 .arg(associated ? codesText(associated->securityCodes) : QStringLiteral("(unreadable)")));
        // Reports which path a scan would take, based on whether the process has CAP_NET_ADMIN, as
        // described for --scan.
        line(QStringLiteral("scans through:    %1")
                 .arg(linuxwifi::processHasNetAdminCapability()
                          ? QStringLiteral("nl80211 (this process has CAP_NET_ADMIN)")
                          : QStringLiteral("NetworkManager (no CAP_NET_ADMIN)")));

        QStringList saved;
        // A failed profile read and an empty list both print "(none)".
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
    }

    // Prints the results the interface already holds; this does not start a new scan.
    if (const auto cached = wifi->cachedScanResults()) {
        say(QStringLiteral(
                "cached scan results: %1 entries (codes: 0 open, 1 WEP, 2 WPA, 3 WPA mixed, 4 WPA2, "
                "7 WPA Ent., 9 WPA2 Ent., 11 WPA3, 12 WPA3 Ent., 13 WPA3 transition)")
                .arg(cached->size()),
            scanJson(QStringLiteral("cached"), *cached));
        printEntries(*cached);
    } else {
        say(QStringLiteral("cached scan results: (unavailable)"),
            {{QStringLiteral("type"), QStringLiteral("scan")},
             {QStringLiteral("kind"), QStringLiteral("cached")},
             {QStringLiteral("error"), QStringLiteral("unavailable")}});
    }

    // std::nullopt asks for a broadcast scan, while --scan-ssid passes the name as UTF-8 bytes for
    // a directed scan.
    if (parser.isSet(scan))
        printScan(QStringLiteral("broadcast scan"), QStringLiteral("broadcast"),
                  wifi->scanForNetworks(std::nullopt, true));
    if (parser.isSet(scanSsid))
        printScan(QStringLiteral("directed scan for \"%1\"").arg(parser.value(scanSsid)),
                  QStringLiteral("directed"), wifi->scanForNetworks(parser.value(scanSsid).toUtf8(), true));

    if (parser.isSet(recordDir)) {
        // The interface index is not part of WiFiInterface; the kernel gives it for the name.
        const unsigned ifindex = if_nametoindex(client.stationInterfaceName().toLocal8Bit().constData());
        // A recording failure ends the run before any event monitoring starts.
        if (ifindex == 0 || record(parser.value(recordDir), ifindex) != 0)
            return 1;
    }

    if (seconds > 0) {
        // The delegate is set before monitoring starts, so the first callbacks already have a
        // receiver.
        PrintingDelegate delegate(client);
        client.setDelegate(&delegate);
        for (WiFiEventType t :
             {WiFiEventType::SSIDDidChange, WiFiEventType::LinkDidChange, WiFiEventType::PowerDidChange}) {
            // Each event type is started on its own; a failure is printed and the remaining types
            // are still tried, without changing the exit status.
            const Result<void> started = client.startMonitoringEvent(t);
            QJsonObject o{{QStringLiteral("type"), QStringLiteral("monitoring")},
                          {QStringLiteral("eventType"), static_cast<int>(t)}};
            if (!started)
                o.insert(QStringLiteral("error"), started.error().description);
            say(started
                    ? QStringLiteral("monitoring event type %1").arg(static_cast<int>(t))
                    : QStringLiteral("Failed to start Wi-Fi monitoring: %1").arg(started.error().description),
                o);
        }
        say(QStringLiteral("waiting %1 s for events (toggle Wi-Fi, connect, disconnect)").arg(seconds));
        // The monitor's sockets are read from this thread's event loop, so the loop turns while waiting.
        QTimer::singleShot(std::chrono::seconds(seconds), &app, &QCoreApplication::quit);
        // Blocks until the single-shot timer calls quit after the requested number of seconds.
        app.exec();
        // Cleared before the stack delegate goes out of scope, so the client is never left holding
        // a pointer to a destroyed object.
        client.setDelegate(nullptr);
    }
    // Returns 0 whenever an interface was found, even if scans or event monitoring failed; those
    // failures appear only in the output.
    return 0;
}
