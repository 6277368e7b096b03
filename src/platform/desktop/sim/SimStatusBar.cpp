#include "platform/desktop/sim/SimStatusBar.h"

#include <QAction>
#include <QMenu>

namespace platform {

std::vector<SimMenuEntry> recordMenu(const QMenu& menu) {
    std::vector<SimMenuEntry> entries;
    for (const QAction* action : menu.actions()) {
        SimMenuEntry entry;
        entry.isSeparator = action->isSeparator();
        entry.title = action->text();
        entry.isChecked = action->isCheckable() && action->isChecked();
        entry.shortcut = action->shortcut();
        if (const QMenu* submenu = action->menu()) {
            entry.hasSubmenu = true;
            entry.submenu = recordMenu(*submenu);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void SimStatusItem::setImage(const QImage& newImage, bool newIsTemplate) {
    image = newImage;
    isTemplate = newIsTemplate;
    ++imageSetCount;
}

void SimStatusItem::popUpMenu(QMenu& menu) {
    poppedUpMenus.push_back(recordMenu(menu));
    if (whileMenuOpen)
        whileMenuOpen(menu);
}

void SimStatusItem::click(StatusItemEvent::Type type, bool controlKey) {
    StatusItemEvent event;
    event.type = type;
    event.controlKey = controlKey;
    emit activated(event);
}

std::unique_ptr<StatusItem> SimStatusBar::statusItem(StatusItemLength length) {
    auto item = std::make_unique<SimStatusItem>(length);
    item->hasButtonValue = itemsHaveButton;
    m_lastItem = item.get();
    ++itemsMade;
    return item;
}

} // namespace platform
