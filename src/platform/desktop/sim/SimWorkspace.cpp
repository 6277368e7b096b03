#include "platform/desktop/sim/SimWorkspace.h"

namespace platform {

void SimWorkspace::openFolder(const QString& path) {
    openedFolders << path;
}

} // namespace platform
