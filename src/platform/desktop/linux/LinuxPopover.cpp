#include "platform/desktop/linux/LinuxDesktopDrawing.h"
#include "platform/desktop/linux/LinuxDesktopPieces.h"

#include <QGuiApplication>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <xcb/xcb.h>

namespace platform::linuxdesktop {

QRect popoverPlacement(const QRectF& anchor, const QSize& size, const QRect& available) {
    // A small gap keeps the panel clear of the tray's edge.
    constexpr int gap = 4;
    int x = int(std::lround(anchor.center().x() - size.width() / 2.0));
    const bool above = !available.isEmpty() && anchor.center().y() > available.center().y();
    int y =
        above ? int(std::floor(anchor.top())) - gap - size.height() : int(std::ceil(anchor.bottom())) + gap;
    if (!available.isEmpty()) {
        // Clear of the screen's edges too, unless the screen is too small for it.
        const int margin = popoverScreenMargin;
        const QRect inside = available.adjusted(margin, margin, -margin, -margin);
        const QRect area =
            inside.width() >= size.width() && inside.height() >= size.height() ? inside : available;
        x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
        y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    }
    return QRect(QPoint(x, y), size);
}

QMargins popoverShadowMargins() {
    // Room for a 12 px blur falling 3 px below the panel.
    return QMargins(14, 11, 14, 17);
}

QRegion roundedWindowMask(const QSize& size, double radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

bool compositorRunning() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    // A compositing manager owns the selection _NET_WM_CM_S<screen>.
    const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S0");
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()),
        nullptr);
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool running = owner && owner->owner != XCB_WINDOW_NONE;
    free(owner);
    free(atom);
    return running;
}

namespace {

// A frameless popup window: the window system closes it when the user clicks outside it. With a
// compositor it is transparent around the content's rounded panel and draws the panel's shadow there;
// without one it takes the panel's rounded shape, since transparent pixels would show black.
class PopoverWindow final : public QWidget {
public:
    PopoverWindow(bool composited, std::function<void()> onHidden)
        : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
          m_composited(composited), m_onHidden(std::move(onHidden)) {
        setObjectName(QStringLiteral("CorvanePopoverWindow"));
        setAttribute(Qt::WA_TranslucentBackground, composited);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(composited ? popoverShadowMargins() : QMargins());
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

    bool composited() const { return m_composited; }
    // The content's panel in window coordinates.
    QRect panelRect() const { return rect().marginsRemoved(layout()->contentsMargins()); }

    void setAnchor(const QRectF& anchor) { m_anchor = anchor; }
    const QRectF& anchor() const { return m_anchor; }
    std::function<void(StatusItemEvent)> onAnchorPressed;
    std::function<void()> onResized;

protected:
    // A press on the status item while the popup holds the pointer reaches the popup, not the item.
    // It counts once the button is released: the popup keeps the pointer until then, so the panel
    // never sees a release of a press it did not get (xfce4-panel activates the item on one, which
    // would open the popover again at once).
    void mousePressEvent(QMouseEvent* event) override {
        const QPointF global = event->globalPosition();
        const bool onAnchor = !panelRect().contains(event->position().toPoint()) && m_anchor.contains(global);
        if (onAnchor && onAnchorPressed &&
            (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)) {
            StatusItemEvent item;
            item.type = event->button() == Qt::RightButton ? StatusItemEvent::Type::rightMouseUp
                                                           : StatusItemEvent::Type::leftMouseUp;
            item.controlKey = event->modifiers().testFlag(Qt::ControlModifier);
            event->accept();
            m_anchorPress = item;
            m_anchorButton = event->button();
            return;
        }
        // The shadow is not part of the popover: a press on it counts as one outside.
        if (!panelRect().contains(event->position().toPoint())) {
            event->accept();
            close();
            return;
        }
        QWidget::mousePressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (m_anchorPress && event->button() == m_anchorButton) {
            const StatusItemEvent item = *m_anchorPress;
            m_anchorPress.reset();
            event->accept();
            if (onAnchorPressed)
                onAnchorPressed(item);
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        if (!m_composited)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF panel = QRectF(panelRect());
        const double radius = popoverCornerRadius;
        QPainterPath outside;
        outside.addRect(QRectF(rect()));
        QPainterPath shape;
        shape.addRoundedRect(panel, radius, radius);
        // Under the translucent panel the shadow would darken it.
        painter.setClipPath(outside.subtracted(shape));
        // Nested rounded rectangles, each adding a little darkness: a soft edge fading over `blur`.
        constexpr int blur = 12;
        const QPointF drop(0, 3);
        for (int i = blur; i >= 1; --i) {
            QPainterPath layer;
            layer.addRoundedRect(panel.translated(drop).adjusted(-i, -i, i, i), radius + i, radius + i);
            painter.fillPath(layer, QColor(0, 0, 0, 6));
        }
    }

    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        m_anchorPress.reset();
        m_onHidden();
    }

    // The window follows its content's size; a popup above a bottom panel must grow upwards.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (!m_composited)
            setMask(roundedWindowMask(size(), popoverCornerRadius));
        if (onResized)
            onResized();
    }

private:
    bool m_composited;
    std::function<void()> m_onHidden;
    QRectF m_anchor;
    std::optional<StatusItemEvent> m_anchorPress;
    Qt::MouseButton m_anchorButton = Qt::NoButton;
};

class LinuxPopover final : public Popover {
public:
    explicit LinuxPopover(std::function<bool()> composited) : m_isComposited(std::move(composited)) {
        buildWindow(m_isComposited());
    }
    ~LinuxPopover() override {
        m_closing = true;
        delete m_window.data();
    }

    void setContent(QWidget* content) override {
        if (!m_window || !content)
            return;
        m_content = content;
        m_window->layout()->addWidget(content);
    }

    bool isShown() const override { return m_shown; }

    void show(const QRectF& anchorOnScreen, Edge) override {
        if (!m_shown) {
            // A compositor started or stopped since the last opening.
            const bool composited = m_isComposited();
            if (!m_window || composited != m_window->composited())
                buildWindow(composited);
        }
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
        const QSize window = m_window->sizeHint().expandedTo(m_window->size());
        const QMargins shadow = m_window->layout()->contentsMargins();
        const QSize panel = window.shrunkBy(shadow);
        // The panel keeps its place against the anchor and the screen; its shadow may reach beyond.
        const QPoint topLeft = popoverPlacement(anchorOnScreen, panel, available).topLeft() -
                               QPoint(shadow.left(), shadow.top());
        if (topLeft != m_window->pos())
            m_window->move(topLeft);
    }

    void performClose() override {
        if (m_window && m_shown)
            m_window->hide();
    }

private:
    void buildWindow(bool composited) {
        auto* window = new PopoverWindow(composited, [this] { onHidden(); });
        // Handled once the press is over, as the item's own click would be.
        window->onAnchorPressed = [this](StatusItemEvent event) {
            QMetaObject::invokeMethod(
                this, [this, event] { emit anchorActivated(event); }, Qt::QueuedConnection);
        };
        window->onResized = [this] {
            if (m_shown)
                place(m_window->anchor());
        };
        if (m_content)
            window->layout()->addWidget(m_content);
        PopoverWindow* old = m_window.data();
        m_window = window;
        if (old) {
            m_closing = true;
            delete old;
            m_closing = false;
        }
    }

    void onHidden() {
        if (!m_shown || m_closing)
            return;
        m_shown = false;
        emit didClose();
    }

    std::function<bool()> m_isComposited;
    QPointer<PopoverWindow> m_window;
    QPointer<QWidget> m_content;
    bool m_shown = false;
    bool m_closing = false;
};

} // namespace

std::unique_ptr<Popover> makePopover(std::function<bool()> composited) {
    return std::make_unique<LinuxPopover>(std::move(composited));
}

std::unique_ptr<Popover> makePopover() {
    return makePopover(compositorRunning);
}

} // namespace platform::linuxdesktop
