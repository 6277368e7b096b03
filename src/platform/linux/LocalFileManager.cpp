#include "platform/linux/LocalFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace platform {

LocalFileManager::LocalFileManager(QString homeDirectory) : m_home(std::move(homeDirectory)) {}

QString LocalFileManager::homeDirectory() const { return m_home.isEmpty() ? QDir::homePath() : m_home; }

bool LocalFileManager::fileExists(const QString& path) const { return QFileInfo::exists(path); }

std::optional<QByteArray> LocalFileManager::readFile(const QString& path) const {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

bool LocalFileManager::createDirectory(const QString& path, QString* error) {
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    if (info.exists()) {
        if (error)
            *error = QStringLiteral("A file exists where the folder %1 should be").arg(path);
        return false;
    }
    if (QDir().mkpath(path))
        return true;
    if (error)
        *error = QStringLiteral("The folder %1 could not be created").arg(path);
    return false;
}

bool LocalFileManager::createEmptyFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

bool LocalFileManager::append(const QString& path, const QByteArray& bytes, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    const qint64 written = f.write(bytes);
    const bool ok = written == bytes.size();
    if (!ok && error)
        *error = f.errorString();
    f.close();
    return ok;
}

} // namespace platform
