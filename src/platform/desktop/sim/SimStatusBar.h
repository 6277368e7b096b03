#pragma once

#include "platform/desktop/Desktop.h"

#include <QKeySequence>
#include <QPointer>
#include <functional>
#include <vector>

namespace platform {

// A menu as it looked when it popped up: titles, separators, ticks, shortcuts and submenus.
struct SimMenuEntry {
    QString title;
    bool isSeparator = false;
    bool isChecked = false;
    QKeySequence shortcut;
    std::vector<SimMenuEntry> submenu;
    bool hasSubmenu = false;
};
std::vector<SimMenuEntry> recordMenu(const QMenu& menu);

// A status item whose button the test shapes and clicks.
class SimStatusItem final : public StatusItem {
    Q_OBJECT
public:
    explicit SimStatusItem(StatusItemLength length) : m_length(length) {}

    bool hasButton() const override { return hasButtonValue; }
    void setLength(StatusItemLength length) override { m_length = length; }
    StatusItemLength length() const override { return m_length; }
    void setImage(const QImage& image, bool isTemplate) override;
    void setOverlayImage(const QImage& overlay) override { overlayImage = overlay; }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setLabel(const std::optional<StatusItemLabel>& newLabel) override { label = newLabel; }
    QRectF buttonBounds() const override { return bounds; }
    std::optional<QRectF> buttonFrameOnScreen() const override { return frame; }
    void popUpMenu(QMenu& menu) override;

    // Releases the button as the user would.
    void click(StatusItemEvent::Type type = StatusItemEvent::Type::leftMouseUp, bool controlKey = false);

    bool hasButtonValue = true;
    QRectF bounds{0, 0, 22, 22};
    std::optional<QRectF> frame = QRectF(1000, 0, 22, 22);
    QImage image;
    bool isTemplate = false;
    QImage overlayImage;
    QString toolTip;
    std::optional<StatusItemLabel> label;
    int imageSetCount = 0;
    std::vector<std::vector<SimMenuEntry>> poppedUpMenus;
    // Runs while a menu is open, with the menu (to choose an item, say).
    std::function<void(QMenu&)> whileMenuOpen;

private:
    StatusItemLength m_length;
};

class SimStatusBar final : public StatusBar {
public:
    std::unique_ptr<StatusItem> statusItem(StatusItemLength length) override;
    // The item made last, while it exists.
    SimStatusItem* lastItem() const { return m_lastItem.data(); }
    int itemsMade = 0;
    // Every item made from now on has no button.
    bool itemsHaveButton = true;

private:
    QPointer<SimStatusItem> m_lastItem;
};

} // namespace platform
