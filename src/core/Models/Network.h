#pragma once

#include "platform/WiFi.h"

#include <QMetaType>
#include <QString>
#include <optional>

// One Wi-Fi network, from a scan entry or describing the current connection. Identity is the id alone:
// two records with the same id are equal however much their figures differ, so storing a refreshed
// current network with a new signal does not count as a change.
struct Network {
    enum class SecurityType { open, wep, wpa, wpa2, wpa3, enterprise, unknown };
    enum class Band { twoPointFourGHz, fiveGHz, sixGHz };
    enum class SpeedTier { basic, good, fast, veryFast };

    QString id;
    QString ssid;
    int rssi = 0;
    int noise = 0;
    int channel = 0;
    int channelWidth = 20;
    SecurityType security = SecurityType::unknown;
    bool isKnown = false;

    // Builds the record of one scan entry; never fails.
    static Network from(const platform::ScanEntry& entry, bool isKnown);

    // Width in MHz of an interface width code: 2, 3 and 4 give 40, 80 and 160; anything else, and no
    // channel at all, 20.
    static int channelWidthMHz(const std::optional<platform::WiFiChannel>& channel);

    // A noise floor of 0 dBm is no physical reading: it is what an interface without a channel survey
    // reports, so it means not measured. Every other figure is a measurement.
    static bool isNoiseMeasured(int noise) { return noise != 0; }
    // A signal of 0 dBm is what an interface reports when its driver gives no signal figure, so it
    // means not measured too.
    static bool isSignalMeasured(int rssi) { return rssi != 0; }
    // rssi - noise in dB; absent while either is not measured.
    static std::optional<int> signalToNoiseDb(int rssi, int noise) {
        return isSignalMeasured(rssi) && isNoiseMeasured(noise) ? std::optional<int>(rssi - noise)
                                                                : std::nullopt;
    }

    // Derived on every read from the stored figures. A signal not measured has 0 bars and the
    // quality "Unknown".
    Band band() const;
    int signalBars() const;
    QString signalQuality() const;
    SpeedTier speedTier() const;

    bool operator==(const Network& other) const { return id == other.id; }

    static QString rawValue(SecurityType type);
    static std::optional<SecurityType> securityTypeFromRawValue(const QString& raw);
    static QString rawValue(Band band);
    static QString label(SpeedTier tier);

    // The placeholder name of a scan entry that carries none.
    static inline const QString hiddenNetworkName = QStringLiteral("Hidden Network");

    // The strongest mode an entry supports; unknown when it supports none of those asked.
    static SecurityType detectSecurity(const platform::ScanEntry& entry);
};

// Hashing agrees with equality: the id alone.
inline size_t qHash(const Network& network, size_t seed = 0) {
    return qHash(network.id, seed);
}

template <> struct std::hash<Network> {
    size_t operator()(const Network& network) const noexcept { return qHash(network.id); }
};

Q_DECLARE_METATYPE(Network)
