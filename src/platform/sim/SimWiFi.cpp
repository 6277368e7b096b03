/*
 * Simulated Wi-Fi interface, client and location authorisation that tests script and inspect while
 * the code under test uses them from other threads. The interface keeps its state under one mutex
 * and condition variable. Each scan is recorded and waits out any delay and hold before it is
 * answered from the handler or the broadcast and directed tables. The client and the authorisation
 * deliver callbacks on threads they keep; those threads are joined by waitForEvents, by
 * waitForCallbacks or by the destructors, so no callback outlives the object it captures.
 */
#include "platform/sim/SimWiFi.h"

namespace platform {

// Domain and code come from the shared Wi-Fi constants. Only the description is fixed text here.
Error simLocationError() {
    return {QString::fromLatin1(kWiFiErrorDomain), kWiFiLocationErrorCode,
            QStringLiteral("The operation couldn’t be completed. (com.apple.coreWLAN.error error -3931.)")};
}

ScanEntry simScanEntry(std::optional<QString> bssid, std::optional<QString> ssid, int rssi,
                       std::optional<WiFiChannel> channel, std::vector<int> securityCodes, int noise) {
    ScanEntry e;
    e.bssid = std::move(bssid);
    e.ssid = std::move(ssid);
    e.rssiValue = rssi;
    e.noiseMeasurement = noise;
    e.wlanChannel = channel;
    e.securityCodes = std::move(securityCodes);
    return e;
}

// --- SimWiFiInterface -------------------------------------------------------------------------------------

void SimWiFiInterface::setPowerOn(bool on) {
    std::lock_guard lock(m_mutex);
    m_powerOn = on;
}

void SimWiFiInterface::setAssociation(std::optional<SimAssociation> association) {
    std::lock_guard lock(m_mutex);
    m_association = std::move(association);
}

void SimWiFiInterface::setInterfaceName(std::optional<QString> name) {
    std::lock_guard lock(m_mutex);
    m_interfaceName = std::move(name);
}

void SimWiFiInterface::setNetworkProfiles(std::optional<std::vector<SavedProfile>> profiles) {
    std::lock_guard lock(m_mutex);
    m_profiles = std::move(profiles);
}

void SimWiFiInterface::setPreferredNetworkNames(std::vector<QString> names) {
    std::lock_guard lock(m_mutex);
    m_preferred = std::move(names);
}

void SimWiFiInterface::setCachedScanResults(std::optional<std::vector<ScanEntry>> entries) {
    std::lock_guard lock(m_mutex);
    m_cached = std::move(entries);
}

void SimWiFiInterface::setBroadcastScanResult(ScanResult result) {
    std::lock_guard lock(m_mutex);
    m_broadcast = std::move(result);
}

void SimWiFiInterface::setDirectedScanResult(const QByteArray& ssid, ScanResult result) {
    std::lock_guard lock(m_mutex);
    // Replaces any earlier result for the same name. Matching is by exact bytes.
    m_directed[ssid] = std::move(result);
}

void SimWiFiInterface::setScanHandler(
    std::function<ScanResult(const std::optional<QByteArray>&, bool)> handler) {
    std::lock_guard lock(m_mutex);
    // A set handler takes precedence over both tables in scanForNetworks. An empty function brings
    // the tables back into use.
    m_handler = std::move(handler);
}

void SimWiFiInterface::setScanDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    // The delay runs before the hold check, with the lock released.
    m_delay = delay;
}

void SimWiFiInterface::holdScans() {
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void SimWiFiInterface::releaseScans() {
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
    }
    // The flag is cleared under the lock, so a scan cannot miss the change between testing the
    // flag and waiting. notify_all wakes every held scan at once.
    m_changed.notify_all();
}

std::vector<SimWiFiInterface::ScanCall> SimWiFiInterface::scanCalls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

bool SimWiFiInterface::waitForScans(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // The predicate is tested before waiting, so a count already reached (or n of 0) returns true
    // at once. On timeout the predicate's last value is returned.
    return m_changed.wait_for(lock, timeout, [&] { return m_calls.size() >= n; });
}

bool SimWiFiInterface::powerOn() const {
    std::lock_guard lock(m_mutex);
    return m_powerOn;
}

std::optional<QString> SimWiFiInterface::ssid() const {
    std::lock_guard lock(m_mutex);
    return m_association ? m_association->ssid : std::nullopt;
}

std::optional<QString> SimWiFiInterface::bssid() const {
    std::lock_guard lock(m_mutex);
    return m_association ? m_association->bssid : std::nullopt;
}

int SimWiFiInterface::rssiValue() const {
    std::lock_guard lock(m_mutex);
    return m_association ? m_association->rssi : 0;
}

int SimWiFiInterface::noiseMeasurement() const {
    std::lock_guard lock(m_mutex);
    return m_association ? m_association->noise : 0;
}

double SimWiFiInterface::transmitRate() const {
    std::lock_guard lock(m_mutex);
    return m_association ? m_association->transmitRate : 0.0;
}

std::optional<WiFiChannel> SimWiFiInterface::wlanChannel() const {
    std::lock_guard lock(m_mutex);
    return m_association ? m_association->channel : std::nullopt;
}

std::optional<QString> SimWiFiInterface::interfaceName() const {
    std::lock_guard lock(m_mutex);
    return m_interfaceName;
}

std::optional<ScanEntry> SimWiFiInterface::associatedScanEntry() const {
    std::lock_guard lock(m_mutex);
    // No entry when not associated or when the association has no readable security codes.
    // Otherwise the entry is built from the association's own fields.
    if (!m_association || !m_association->securityCodes)
        return std::nullopt;
    const SimAssociation& a = *m_association;
    return simScanEntry(a.bssid, a.ssid, a.rssi, a.channel, *a.securityCodes, a.noise);
}

std::optional<std::vector<SavedProfile>> SimWiFiInterface::networkProfiles() const {
    std::lock_guard lock(m_mutex);
    return m_profiles;
}

ScanResult SimWiFiInterface::scanForNetworks(const std::optional<QByteArray>& ssid, bool includeHidden) {
    std::unique_lock lock(m_mutex);
    // Recorded before the delay and the hold, so waitForScans counts scans that are still blocked.
    m_calls.push_back({ssid, includeHidden, std::this_thread::get_id()});
    m_changed.notify_all();
    // Copied under the lock, so a concurrent setScanDelay cannot change a sleep already chosen.
    const auto delay = m_delay;
    if (delay.count() > 0) {
        // Sleeping unlocked lets scripting calls and other scans proceed meanwhile.
        lock.unlock();
        std::this_thread::sleep_for(delay);
        lock.lock();
    }
    // Held scans block here until releaseScans, and several may wait at once.
    m_changed.wait(lock, [&] { return !m_held; });
    if (m_handler) {
        // The handler is copied and called unlocked, so it may call the interface's own methods
        // without deadlock.
        auto handler = m_handler;
        lock.unlock();
        return handler(ssid, includeHidden);
    }
    if (!ssid)
        return m_broadcast;
    const auto it = m_directed.find(*ssid);
    return it == m_directed.end() ? ScanResult{} : it->second;
}

std::optional<std::vector<ScanEntry>> SimWiFiInterface::cachedScanResults() const {
    std::lock_guard lock(m_mutex);
    return m_cached;
}

std::vector<QString> SimWiFiInterface::preferredNetworkNames() const {
    std::lock_guard lock(m_mutex);
    return m_preferred;
}

// --- SimWiFiClient ----------------------------------------------------------------------------------------

SimWiFiClient::SimWiFiClient() : m_interface(std::make_shared<SimWiFiInterface>()) {}

SimWiFiClient::~SimWiFiClient() {
    // Event threads capture this, so they must be joined before the members go away.
    waitForEvents();
}

void SimWiFiClient::setInterface(std::shared_ptr<SimWiFiInterface> interface) {
    std::lock_guard lock(m_mutex);
    m_interface = std::move(interface);
}

std::shared_ptr<SimWiFiInterface> SimWiFiClient::simInterface() const {
    std::lock_guard lock(m_mutex);
    return m_interface;
}

// A later call for the same type replaces the message.
void SimWiFiClient::failRegistration(WiFiEventType type, QString message) {
    std::lock_guard lock(m_mutex);
    m_failures[type] = std::move(message);
}

void SimWiFiClient::fireEvent(WiFiEventType type, const QString& interfaceName) {
    // The registration check runs on the new thread when that thread starts, not at the moment the
    // event is fired.
    std::thread t([this, type, interfaceName] {
        {
            std::lock_guard lock(m_mutex);
            if (!m_registered.count(type))
                return;
        }
        // The delegate is read and called under its own lock, so setDelegate(nullptr) waits for a
        // callback in flight and no callback reaches a delegate after it was unset; the callback may
        // still call the client.
        std::lock_guard lock(m_delegateMutex);
        if (!m_delegate)
            return;
        switch (type) {
        case WiFiEventType::SSIDDidChange:
            m_delegate->ssidDidChange(interfaceName);
            break;
        case WiFiEventType::LinkDidChange:
            m_delegate->linkDidChange(interfaceName);
            break;
        case WiFiEventType::PowerDidChange:
            m_delegate->powerStateDidChange(interfaceName);
            break;
        }
    });
    std::lock_guard lock(m_threadsMutex);
    m_threads.push_back(std::move(t));
}

void SimWiFiClient::waitForEvents() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_threadsMutex);
        // Swapping under the lock and joining outside it lets event callbacks fire further events
        // without deadlock. Those new threads land in the fresh list and are not joined by this
        // call.
        threads.swap(m_threads);
    }
    for (auto& t : threads)
        t.join();
}

std::vector<WiFiEventType> SimWiFiClient::registrationAttempts() const {
    std::lock_guard lock(m_mutex);
    return m_attempts;
}

bool SimWiFiClient::isRegistered(WiFiEventType type) const {
    std::lock_guard lock(m_mutex);
    return m_registered.count(type) != 0;
}

WiFiEventDelegate* SimWiFiClient::delegate() const {
    std::lock_guard lock(m_delegateMutex);
    return m_delegate;
}

int SimWiFiClient::interfaceRequests() const {
    std::lock_guard lock(m_mutex);
    return m_interfaceRequests;
}

std::shared_ptr<WiFiInterface> SimWiFiClient::interface() {
    std::lock_guard lock(m_mutex);
    ++m_interfaceRequests;
    return m_interface;
}

Result<void> SimWiFiClient::startMonitoringEvent(WiFiEventType type) {
    std::lock_guard lock(m_mutex);
    // Recorded before the failure check, so failed attempts are listed too. A failure leaves the
    // type unregistered, and a repeated success still leaves one entry.
    m_attempts.push_back(type);
    if (const auto it = m_failures.find(type); it != m_failures.end())
        return describedError(it->second);
    m_registered.insert(type);
    return {};
}

void SimWiFiClient::setDelegate(WiFiEventDelegate* delegate) {
    std::lock_guard lock(m_delegateMutex);
    m_delegate = delegate;
}

// --- SimLocationAuthorization -----------------------------------------------------------------------------

SimLocationAuthorization::SimLocationAuthorization(Status initial) : m_status(initial) {}

SimLocationAuthorization::~SimLocationAuthorization() {
    // Callback threads capture this and are joined before the members are destroyed.
    waitForCallbacks();
}

void SimLocationAuthorization::setStatus(Status status) {
    std::lock_guard lock(m_mutex);
    m_status = status;
}

void SimLocationAuthorization::changeStatus(Status status) {
    // The status is set synchronously, so authorizationStatus reports it before the callback runs.
    setStatus(status);
    std::thread t([this, status] {
        std::function<void(Status)> handler;
        {
            std::lock_guard lock(m_mutex);
            // The handler is read when the thread runs, so one set after changeStatus can still be
            // called. It receives the status passed in rather than a re-read one, and runs
            // unlocked.
            handler = m_handler;
        }
        if (handler)
            handler(status);
    });
    std::lock_guard lock(m_threadsMutex);
    m_threads.push_back(std::move(t));
}

void SimLocationAuthorization::setRequestResult(std::optional<Status> result) {
    std::lock_guard lock(m_mutex);
    m_requestResult = result;
}

int SimLocationAuthorization::requestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void SimLocationAuthorization::waitForCallbacks() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_threadsMutex);
        // Same swap-then-join pattern as waitForEvents: handlers that change the status again add
        // threads this call does not join.
        threads.swap(m_threads);
    }
    for (auto& t : threads)
        t.join();
}

LocationAuthorization::Status SimLocationAuthorization::authorizationStatus() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

void SimLocationAuthorization::requestWhenInUseAuthorization() {
    std::optional<Status> result;
    {
        std::lock_guard lock(m_mutex);
        ++m_requests;
        result = m_requestResult;
    }
    // changeStatus is called outside the lock because it locks m_mutex again through setStatus.
    // With no scripted result, only the count changes.
    if (result)
        changeStatus(*result);
}

void SimLocationAuthorization::setChangeHandler(std::function<void(Status)> handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

} // namespace platform
