#pragma once

#include "platform/desktop/Desktop.h"

#include <QStringList>

namespace platform {

// A focused application that tests choose, and a record of opened folders.
class SimWorkspace final : public Workspace {
public:
    std::optional<QString> frontmostApplicationBundleIdentifier() const override { return frontmost; }
    void openFolder(const QString& path) override;

    std::optional<QString> frontmost;
    QStringList openedFolders;
};

} // namespace platform
