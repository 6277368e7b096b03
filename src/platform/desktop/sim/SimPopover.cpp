#include "platform/desktop/sim/SimPopover.h"

namespace platform {

SimPopover::~SimPopover() {
    delete m_content.data();
}

void SimPopover::setContent(QWidget* content) {
    delete m_content.data();
    m_content = content;
}

void SimPopover::show(const QRectF& anchorOnScreen, Edge preferredEdge) {
    showCalls.push_back({anchorOnScreen, preferredEdge});
    m_shown = true;
}

void SimPopover::performClose() {
    ++closeRequests;
    close();
}

void SimPopover::closeFromOutside() {
    close();
}

void SimPopover::clickAnchor(StatusItemEvent::Type type, bool controlKey) {
    StatusItemEvent event;
    event.type = type;
    event.controlKey = controlKey;
    emit anchorActivated(event);
}

void SimPopover::close() {
    if (!m_shown)
        return;
    m_shown = false;
    emit didClose();
}

} // namespace platform
