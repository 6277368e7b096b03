#pragma once

#include "platform/FileManager.h"

namespace platform {

// The real file system. The home folder is $HOME, or the account's home when HOME is unset.
class LocalFileManager final : public FileManager {
public:
    explicit LocalFileManager(QString homeDirectory = {});
    QString homeDirectory() const override;
    bool fileExists(const QString& path) const override;
    std::optional<QByteArray> readFile(const QString& path) const override;
    Result<void> createDirectory(const QString& path) override;
    bool createEmptyFile(const QString& path) override;
    Result<void> append(const QString& path, const QByteArray& bytes) override;

private:
    QString m_home;
};

} // namespace platform
