#include "platform/desktop/linux/LinuxDesktopDrawing.h"
#include "platform/desktop/linux/LinuxDesktopPieces.h"

#include <QGuiApplication>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>

namespace platform::linuxdesktop {

QRect popoverPlacement(const QRectF& anchor, const QSize& size, const QRect& available) {
    // A small gap keeps the window clear of the panel's edge.
    constexpr int gap = 4;
    int x = int(std::lround(anchor.center().x() - size.width() / 2.0));
    const bool above = !available.isEmpty() && anchor.center().y() > available.center().y();
    int y =
        above ? int(std::floor(anchor.top())) - gap - size.height() : int(std::ceil(anchor.bottom())) + gap;
    if (!available.isEmpty()) {
        x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
        y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    }
    return QRect(QPoint(x, y), size);
}

namespace {

// A frameless popup window: the window system closes it when the user clicks outside it.
class PopoverWindow final : public QWidget {
public:
    explicit PopoverWindow(std::function<void()> onHidden)
        : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
          m_onHidden(std::move(onHidden)) {
        setObjectName(QStringLiteral("CorvanePopoverWindow"));
        setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

    void setAnchor(const QRectF& anchor) { m_anchor = anchor; }
    const QRectF& anchor() const { return m_anchor; }
    std::function<void(StatusItemEvent)> onAnchorPressed;
    std::function<void()> onResized;

protected:
    // A press on the status item while the popup holds the pointer reaches the popup, not the item.
    void mousePressEvent(QMouseEvent* event) override {
        const QPointF global = event->globalPosition();
        const bool onAnchor = !rect().contains(event->position().toPoint()) && m_anchor.contains(global);
        if (onAnchor && onAnchorPressed &&
            (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)) {
            StatusItemEvent item;
            item.type = event->button() == Qt::RightButton ? StatusItemEvent::Type::rightMouseUp
                                                            : StatusItemEvent::Type::leftMouseUp;
            item.controlKey = event->modifiers().testFlag(Qt::ControlModifier);
            event->accept();
            onAnchorPressed(item);
            return;
        }
        QWidget::mousePressEvent(event);
    }

    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        m_onHidden();
    }

    // The window follows its content's size; a popup above a bottom panel must grow upwards.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (onResized)
            onResized();
    }

private:
    std::function<void()> m_onHidden;
    QRectF m_anchor;
};

class LinuxPopover final : public Popover {
public:
    LinuxPopover() : m_window(new PopoverWindow([this] { onHidden(); })) {
        // Handled once the press is over, as the item's own click would be.
        m_window->onAnchorPressed = [this](StatusItemEvent event) {
            QMetaObject::invokeMethod(
                this, [this, event] { emit anchorActivated(event); }, Qt::QueuedConnection);
        };
        m_window->onResized = [this] {
            if (m_shown)
                place(m_window->anchor());
        };
    }
    ~LinuxPopover() override {
        m_closing = true;
        delete m_window.data();
    }

    void setContent(QWidget* content) override {
        if (!m_window || !content)
            return;
        m_window->layout()->addWidget(content);
    }

    bool isShown() const override { return m_shown; }

    void show(const QRectF& anchorOnScreen, Edge) override {
        if (!m_window)
            return;
        m_window->adjustSize();
        m_window->setAnchor(anchorOnScreen);
        place(anchorOnScreen);
        if (!m_shown) {
            m_shown = true;
            m_window->show();
            m_window->raise();
            m_window->activateWindow();
        }
    }

    void place(const QRectF& anchorOnScreen) {
        QScreen* screen = QGuiApplication::screenAt(anchorOnScreen.center().toPoint());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        const QRect available = screen ? screen->availableGeometry() : QRect();
        const QRect placed =
            popoverPlacement(anchorOnScreen, m_window->sizeHint().expandedTo(m_window->size()), available);
        if (placed.topLeft() != m_window->pos())
            m_window->move(placed.topLeft());
    }

    void performClose() override {
        if (m_window && m_shown)
            m_window->hide();
    }

private:
    void onHidden() {
        if (!m_shown || m_closing)
            return;
        m_shown = false;
        emit didClose();
    }

    QPointer<PopoverWindow> m_window;
    bool m_shown = false;
    bool m_closing = false;
};

} // namespace

std::unique_ptr<Popover> makePopover() {
    return std::make_unique<LinuxPopover>();
}

} // namespace platform::linuxdesktop
