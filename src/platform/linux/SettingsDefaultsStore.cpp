#include "platform/linux/SettingsDefaultsStore.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

namespace platform {

namespace {

// An INI file line by line, the way Qt writes such files: blank lines, comments (";"), section
// headers and key=value lines in UTF-8 without control characters, quotes closed on their own line
// and no line continued onto the next. Qt itself reads past a line's end differently: a stray quote
// or a trailing backslash carries every later line into one value.
struct IniLines {
    QByteArray readable;   // every line that reads, each read on its own, in order
    qsizetype entries = 0; // distinct keys among them
    bool everyLineReads = true;
};

bool readsAsText(const QByteArray& line) {
    for (const char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return false;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = utf8(line);
    return !utf8.hasError();
}

// The line as it reads on its own: a quote left open is closed at its end, and a backslash that would
// carry it onto the next line is dropped.
QByteArray onItsOwn(QByteArray line) {
    bool inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == '\\') {
            if (i + 1 == line.size()) {
                line.chop(1);
                break;
            }
            ++i;
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == ';' && !inQuotes) {
            break; // the rest is a comment
        }
    }
    if (inQuotes)
        line += '"';
    return line;
}

IniLines readIniLines(const QByteArray& bytes) {
    IniLines out;
    QSet<QByteArray> keys;
    QByteArray section;
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // after the last line feed
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray trimmed = line.trimmed();
        bool reads = readsAsText(line);
        bool repaired = false;
        QByteArray readable = line;
        if (reads && !trimmed.isEmpty() && !trimmed.startsWith(';')) {
            if (trimmed.startsWith('[')) {
                reads = trimmed.endsWith(']');
                if (reads)
                    section = trimmed.mid(1, trimmed.size() - 2).trimmed();
                if (section == "General")
                    section.clear();
            } else {
                const qsizetype equals = trimmed.indexOf('=');
                reads = equals > 0;
                if (reads) {
                    keys.insert(section + '\n' + trimmed.left(equals).trimmed());
                    const QByteArray own = onItsOwn(trimmed);
                    repaired = own != trimmed;
                    if (repaired)
                        readable = own;
                }
            }
        }
        if (reads)
            out.readable += readable + '\n';
        if (!reads || repaired)
            out.everyLineReads = false;
    }
    out.entries = keys.size();
    return out;
}

} // namespace

SettingsDefaultsStore::SettingsDefaultsStore(const QString& filePath) {
    m_open = [filePath] {
        if (filePath.isEmpty())
            return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                               QStringLiteral("Corvane"), QStringLiteral("Corvane"));
        return std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    };
    m_settings = m_open();
    m_path = m_settings->fileName();
    keepWhatReads();
}

// Qt reads what it can of a malformed file and would overwrite the rest with its next write. When the
// file does not read back whole, a copy of it is kept beside it first, and then every line that reads
// on its own is read, rather than only what Qt made of the file.
void SettingsDefaultsStore::keepWhatReads() {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray original = file.readAll();
    file.close();
    const IniLines lines = readIniLines(original);
    // Counted in this file alone, without the fallback files the default location reads too.
    const QSettings thisFile(m_path, QSettings::IniFormat);
    if (m_settings->status() == QSettings::NoError && lines.everyLineReads &&
        lines.entries <= thisFile.allKeys().size())
        return;

    const QString aside = m_path + QStringLiteral(".broken-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss"));
    if (!QFile::copy(m_path, aside)) {
        reportFault({false,
                     QStringLiteral("Settings file did not read back whole; no copy could be kept"),
                     {{QStringLiteral("copy"), aside}, {QStringLiteral("file"), m_path}}});
        return;
    }
    m_preserved = aside;
    reportFault({false,
                 QStringLiteral("Settings file did not read back whole; kept a copy"),
                 {{QStringLiteral("copy"), aside}, {QStringLiteral("file"), m_path}}});

    QSaveFile readable(m_path);
    if (readable.open(QIODevice::WriteOnly) && readable.write(lines.readable) == lines.readable.size() &&
        readable.commit()) {
        m_settings.reset();
    }
    // A fresh object reads the file again (or, when it could not be rewritten, starts from what Qt made
    // of it) with a clean status, so that the first write's outcome is its own.
    m_settings = m_open();
}

QString SettingsDefaultsStore::filePath() const {
    std::lock_guard lock(m_mutex);
    return m_path;
}

QString SettingsDefaultsStore::preservedBrokenFile() const {
    std::lock_guard lock(m_mutex);
    return m_preserved;
}

bool SettingsDefaultsStore::contains(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

QVariant SettingsDefaultsStore::object(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->value(key);
}

void SettingsDefaultsStore::setValue(const QString& key, const QVariant& value) {
    write(key, [&](QSettings& settings) { settings.setValue(key, value); });
}

void SettingsDefaultsStore::remove(const QString& key) {
    write(key, [&](QSettings& settings) { settings.remove(key); });
}

// A failed write keeps the change in memory, so this session goes on with what the user chose, and
// the next write tries it again.
void SettingsDefaultsStore::write(const QString& key, const std::function<void(QSettings&)>& change) {
    bool failed = false;
    {
        std::lock_guard lock(m_mutex);
        // QSettings keeps the first error for good. A fresh object on the same file shares its contents
        // and unsaved changes and reports this write's own outcome.
        if (m_settings->status() != QSettings::NoError) {
            std::unique_ptr<QSettings> fresh = m_open();
            m_settings = std::move(fresh);
        }
        change(*m_settings);
        m_settings->sync();
        failed = m_settings->status() != QSettings::NoError;
    }
    if (failed)
        reportFault({true,
                     QStringLiteral("Failed to write settings file"),
                     {{QStringLiteral("file"), m_path}, {QStringLiteral("key"), key}}});
    emit changed();
}

} // namespace platform
