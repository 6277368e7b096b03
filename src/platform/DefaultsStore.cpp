#include "platform/DefaultsStore.h"

#include "platform/CNumeric.h"

#include <QMetaType>
#include <cmath>

namespace platform {

namespace {

// Leading-number reading of a text: optional white space, an optional sign, digits with an optional
// fraction and exponent, with a point whatever the locale; anything after is ignored and a text
// without a number reads as 0.
double leadingDouble(const QString& text) {
    const QByteArray bytes = text.trimmed().toUtf8();
    if (bytes.isEmpty())
        return 0;
    char* end = nullptr;
    const double value = parseCNumber(bytes.constData(), &end);
    if (end == bytes.constData() || !std::isfinite(value))
        return 0;
    return value;
}

// A text reads as true when, after leading white space and an optional sign or zeros, it starts with
// Y, y, T, t or a digit 1 to 9.
bool leadingBool(const QString& text) {
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n && text.at(i).isSpace())
        ++i;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    while (i < n && text.at(i) == u'0')
        ++i;
    if (i >= n)
        return false;
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

} // namespace

double DefaultsStore::toDouble(const QVariant& value) {
    if (!value.isValid())
        return 0;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::QString:
        return leadingDouble(value.toString());
    case QMetaType::QByteArray:
        return leadingDouble(QString::fromUtf8(value.toByteArray()));
    default:
        break;
    }
    bool ok = false;
    const double d = value.toDouble(&ok);
    return ok ? d : 0;
}

bool DefaultsStore::toBool(const QVariant& value) {
    if (!value.isValid())
        return false;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString:
        return leadingBool(value.toString());
    case QMetaType::QByteArray:
        return leadingBool(QString::fromUtf8(value.toByteArray()));
    default:
        break;
    }
    bool ok = false;
    const double d = value.toDouble(&ok);
    return ok && d != 0;
}

double DefaultsStore::doubleValue(const QString& key) const {
    return toDouble(object(key));
}

bool DefaultsStore::boolValue(const QString& key) const {
    return toBool(object(key));
}

QString DefaultsStore::stringValue(const QString& key) const {
    const QVariant v = object(key);
    if (!v.isValid())
        return {};
    const int type = v.metaType().id();
    if (type == QMetaType::QString)
        return v.toString();
    if (type == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    // Numbers read as their decimal text, the way the platform store does.
    if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::Double ||
        type == QMetaType::UInt || type == QMetaType::ULongLong)
        return v.toString();
    return {};
}

void DefaultsStore::setFaultReporter(FaultReporter reporter) {
    std::vector<Fault> pending;
    {
        std::lock_guard lock(m_faultsMutex);
        m_faultReporter = reporter;
        if (reporter)
            pending.swap(m_pendingFaults);
    }
    for (const Fault& fault : pending)
        reporter(fault);
}

void DefaultsStore::reportFault(Fault fault) {
    FaultReporter reporter;
    {
        std::lock_guard lock(m_faultsMutex);
        if (!m_faultReporter) {
            m_pendingFaults.push_back(std::move(fault));
            return;
        }
        reporter = m_faultReporter;
    }
    reporter(fault);
}

} // namespace platform
