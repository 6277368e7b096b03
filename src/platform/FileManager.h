#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace platform {

// The file operations the services need. An error's description is a human-readable text.
class FileManager {
public:
    virtual ~FileManager() = default;
    virtual QString homeDirectory() const = 0;
    virtual bool fileExists(const QString& path) const = 0;
    virtual std::optional<QByteArray> readFile(const QString& path) const = 0;
    // Creates the folder and any missing parents; succeeds when it already exists.
    virtual Result<void> createDirectory(const QString& path) = 0;
    virtual bool createEmptyFile(const QString& path) = 0;
    // Opens the file for writing, seeks to its end, writes and closes it; fails when any of that
    // fails, the close included.
    virtual Result<void> append(const QString& path, const QByteArray& bytes) = 0;
};

} // namespace platform
