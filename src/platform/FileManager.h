#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace platform {

// The file operations the services need. Error texts are human-readable descriptions.
class FileManager {
public:
    virtual ~FileManager() = default;
    virtual QString homeDirectory() const = 0;
    virtual bool fileExists(const QString& path) const = 0;
    virtual std::optional<QByteArray> readFile(const QString& path) const = 0;
    // Creates the folder and any missing parents; succeeds when it already exists.
    virtual bool createDirectory(const QString& path, QString* error) = 0;
    virtual bool createEmptyFile(const QString& path) = 0;
    // Opens the file for writing, seeks to its end, writes and closes it; fails when any of that
    // fails, the close included.
    virtual bool append(const QString& path, const QByteArray& bytes, QString* error) = 0;
};

} // namespace platform
