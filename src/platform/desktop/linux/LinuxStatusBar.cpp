#include "platform/desktop/linux/LinuxDesktopDrawing.h"
#include "platform/desktop/linux/LinuxDesktopPieces.h"
#include "platform/desktop/linux/LinuxStatusArea.h"
#include "platform/desktop/linux/LinuxStatusNotifierItem.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cmath>
#include <functional>
#include <optional>

namespace platform::linuxdesktop {

QImage composeStatusImage(const QImage& image, bool isTemplate, const QColor& tint, const QImage& overlay) {
    if (image.isNull() && overlay.isNull())
        return {};
    QImage base = image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!base.isNull() && isTemplate) {
        // A template keeps only its shape: every pixel takes the status area's text colour.
        QPainter painter(&base);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(QPointF(0, 0), base.deviceIndependentSize()), tint);
    }
    if (overlay.isNull())
        return base;
    if (base.isNull()) {
        base = QImage(overlay.size(), QImage::Format_ARGB32_Premultiplied);
        base.setDevicePixelRatio(overlay.devicePixelRatio());
        base.fill(Qt::transparent);
    }
    QPainter painter(&base);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), base.deviceIndependentSize()), overlay);
    return base;
}

QImage labelledStatusForm(const QImage& wide, const QImage& square, const QSize& slot) {
    const QSizeF wideSize = wide.deviceIndependentSize();
    if (!wide.isNull() && wideSize.width() <= slot.width() + 0.5 && wideSize.height() <= slot.height() + 0.5)
        return wide;
    return square.isNull() ? wide : square;
}

namespace {

// The tray's slot is square; a tray host that reports no geometry gets this size.
constexpr double defaultThickness = 22;

// The label style in an XEmbed tray: the wide labelled image where the tray gave the icon window
// its width, the square form where it kept the slot square. The tray window asks the engine at
// every paint, so a tray that resizes the window later gets the right form without a redraw.
//
// A tray that keeps its slots square (tint2) may leave the icon window at the width asked for
// inside a square slot, and tell Qt nothing: Qt then paints the window's whole width, of which only
// the symbol would show. The part the slot shows (`visibleWidth`) is what the form is chosen for.
class LabelledIconEngine final : public QIconEngine {
public:
    LabelledIconEngine(QImage wide, QImage square, std::function<std::optional<int>()> visibleWidth)
        : m_wide(std::move(wide)), m_square(std::move(square)), m_visibleWidth(std::move(visibleWidth)) {}

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const QImage& form = labelledStatusForm(m_wide, m_square, size);
        return form.deviceIndependentSize().scaled(QSizeF(size), Qt::KeepAspectRatio).toSize();
    }
    void paint(QPainter* painter, const QRect& whole, QIcon::Mode, QIcon::State) override {
        QRect rect = whole;
        if (const std::optional<int> visible = m_visibleWidth ? m_visibleWidth() : std::nullopt;
            visible && *visible > 0 && *visible < rect.width())
            rect.setWidth(*visible);
        const QImage& form = labelledStatusForm(m_wide, m_square, rect.size());
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF size = form.deviceIndependentSize().scaled(QSizeF(rect.size()), Qt::KeepAspectRatio);
        painter->drawImage(QRectF(QPointF(rect.x() + (rect.width() - size.width()) / 2,
                                          rect.y() + (rect.height() - size.height()) / 2),
                                  size),
                           form);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap result(size);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return result;
    }
    QIconEngine* clone() const override { return new LabelledIconEngine(m_wide, m_square, m_visibleWidth); }

private:
    QImage m_wide;
    QImage m_square;
    std::function<std::optional<int>()> m_visibleWidth;
};

// Qt's XEmbed tray windows. Trays that size icons by their window's size hints (GTK sockets, as in
// trayer) give the window the width it asks for; the others keep it square.
QList<QWidget*> xembedTrayWindows() {
    QList<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("QSystemTrayIconSys"))
            windows << widget;
    return windows;
}

class LinuxStatusItem final : public StatusItem {
public:
    LinuxStatusItem(StatusItemLength length, std::function<QColor()> tint)
        : m_length(length), m_tint(std::move(tint)) {
        QObject::connect(&m_tray, &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason reason) { onActivated(reason); });
        redraw();
        const QList<QWidget*> before = xembedTrayWindows();
        m_tray.show();
        // Where Qt docks the icon itself, its window is the one that showing the icon made.
        for (QWidget* window : xembedTrayWindows())
            if (!before.contains(window))
                m_trayWindow = window;
        // A new desktop theme changes the template's tint.
        if (QCoreApplication* application = QCoreApplication::instance())
            application->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance())
            redraw();
        if (watched->isWidgetType() && watched->objectName() == QLatin1String("QSystemTrayIconSys"))
            return trayWindowEvent(static_cast<QWidget*>(watched), event);
        return StatusItem::eventFilter(watched, event);
    }

    bool hasButton() const override { return true; }
    void setLength(StatusItemLength length) override { m_length = length; }
    StatusItemLength length() const override { return m_length; }
    void setImage(const QImage& image, bool isTemplate) override {
        m_image = image;
        m_isTemplate = isTemplate;
        redraw();
    }
    void setOverlayImage(const QImage& overlay) override {
        m_overlay = overlay;
        redraw();
    }
    void setToolTip(const QString& text) override { m_tray.setToolTip(text); }
    void setLabel(const std::optional<StatusItemLabel>& label) override {
        m_label = label;
        redraw();
    }

    QRectF buttonBounds() const override {
        const QRect geometry = m_tray.geometry();
        if (!geometry.isEmpty())
            return QRectF(0, 0, geometry.width(), geometry.height());
        double width = defaultThickness;
        if (m_length == StatusItemLength::variable && !m_image.isNull())
            width = m_image.deviceIndependentSize().width();
        return QRectF(0, 0, width, defaultThickness);
    }

    // StatusNotifierItem hosts report no geometry; the last click's position stands in for it.
    std::optional<QRectF> buttonFrameOnScreen() const override {
        const QRect geometry = m_tray.geometry();
        if (!geometry.isEmpty())
            return QRectF(geometry);
        if (m_lastClick) {
            const QSizeF size = buttonBounds().size();
            return QRectF(QPointF(m_lastClick->x() - size.width() / 2, m_lastClick->y() - size.height() / 2),
                          size);
        }
        return std::nullopt;
    }

    void popUpMenu(QMenu& menu) override {
        const std::optional<QRectF> frame = buttonFrameOnScreen();
        const QPoint at = frame ? frame->bottomLeft().toPoint() : QCursor::pos();
        menu.exec(at);
    }

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason) {
        StatusItemEvent event;
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            event.type = StatusItemEvent::Type::leftMouseUp;
            break;
        case QSystemTrayIcon::Context:
            event.type = StatusItemEvent::Type::rightMouseUp;
            break;
        default:
            // A double click is two clicks; trayWindowEvent() takes the second one.
            return;
        }
        event.controlKey = QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
        m_lastClick = QCursor::pos();
        emit activated(event);
    }

    bool trayWindowEvent(QWidget* window, QEvent* event) {
        switch (event->type()) {
        case QEvent::Show:
            // Qt makes a new tray window whenever a tray appears again (a panel restarted), sized as
            // a square slot: it is asked for the labelled image's width again, as at first docking.
            // (The old one is gone by then; a window of another item's is left alone.)
            if (!m_trayWindow) {
                m_trayWindow = window;
                m_requestedWidth = 0;
                QMetaObject::invokeMethod(
                    this, [this] { redraw(); }, Qt::QueuedConnection);
            }
            break;
        case QEvent::MouseButtonPress:
            m_lastTrayPress = static_cast<QMouseEvent*>(event)->timestamp();
            break;
        case QEvent::MouseButtonDblClick: {
            // Qt counts a press elsewhere (on the popover, which closed on it) as the first click of a
            // double click and may deliver only the double click here: that is the user's next click.
            // When the same press also arrived as a press (same time stamp), it was reported already.
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const bool reported = mouse->timestamp() == m_lastTrayPress;
            if (reported || (mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton))
                break;
            StatusItemEvent item;
            item.type = mouse->button() == Qt::RightButton ? StatusItemEvent::Type::rightMouseUp
                                                           : StatusItemEvent::Type::leftMouseUp;
            item.controlKey = mouse->modifiers().testFlag(Qt::ControlModifier);
            m_lastClick = mouse->globalPosition().toPoint();
            emit activated(item);
            return true;
        }
        default:
            break;
        }
        return false;
    }

    void redraw() {
        const QColor tint = m_tint ? m_tint() : QGuiApplication::palette().color(QPalette::WindowText);
        QImage composed = composeStatusImage(m_image, m_isTemplate, tint, m_overlay);
        const bool labelled = m_label && m_length == StatusItemLength::variable && !composed.isNull();
        requestTrayWidth(labelled ? int(std::ceil(composed.deviceIndependentSize().width())) : 0);
        if (labelled) {
            QPointer<QWidget> window = m_trayWindow;
            const auto visibleWidth = [window]() -> std::optional<int> {
                return window ? xembedSlotWidth(window->winId()) : std::nullopt;
            };
            m_tray.setIcon(QIcon(new LabelledIconEngine(composed, m_label->squareImage, visibleWidth)));
            return;
        }
        if (composed.isNull()) {
            // Without an image the item stays in the tray, empty but clickable.
            composed =
                QImage(int(defaultThickness), int(defaultThickness), QImage::Format_ARGB32_Premultiplied);
            composed.fill(Qt::transparent);
        }
        m_tray.setIcon(QIcon(QPixmap::fromImage(composed)));
    }

    // Asks the tray for an icon window this wide (0: the square slot again).
    void requestTrayWidth(int width) {
        if (width == m_requestedWidth)
            return;
        QWidget* window = m_trayWindow.data();
        if (!window)
            return;
        m_requestedWidth = width;
        const int thickness = int(defaultThickness);
        window->setMinimumSize(qMax(width, thickness), thickness);
        window->resize(qMax(width, thickness), window->height());
    }

    QSystemTrayIcon m_tray;
    StatusItemLength m_length;
    std::function<QColor()> m_tint;
    std::optional<StatusItemLabel> m_label;
    QPointer<QWidget> m_trayWindow;
    int m_requestedWidth = 0;
    std::optional<quint64> m_lastTrayPress;
    QImage m_image;
    bool m_isTemplate = false;
    QImage m_overlay;
    std::optional<QPoint> m_lastClick;
};

class LinuxStatusBar final : public StatusBar {
public:
    // A StatusNotifierItem where a host shows one (it can write the label as text); Qt's tray icon,
    // which docks in an XEmbed tray, where only such a tray runs; the item follows the desktop when
    // either comes or goes.
    std::unique_ptr<StatusItem> statusItem(StatusItemLength length) override {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (!m_appearance)
            m_appearance = std::make_shared<StatusAreaAppearance>(bus);
        const std::shared_ptr<StatusAreaAppearance> appearance = m_appearance;
        const auto tint = [appearance] { return appearance->templateTint(); };
        StatusAreaChoice choice;
        choice.hostRegistered = [bus] { return statusNotifierWatcherRuns(bus); };
        choice.xembedTrayRuns = [] { return xembedTrayRuns(); };
        choice.makeStatusNotifierItem = [bus, tint](StatusItemLength itemLength) {
            return makeStatusNotifierItem(
                bus, itemLength, [bus] { return statusNotifierHostShowsLabels(bus); }, tint);
        };
        choice.makeXEmbedItem = [tint](StatusItemLength itemLength) -> std::unique_ptr<StatusItem> {
            return std::make_unique<LinuxStatusItem>(itemLength, tint);
        };
        choice.appearance = appearance.get();
        return makeFollowingStatusItem(bus, length, std::move(choice));
    }

private:
    std::shared_ptr<StatusAreaAppearance> m_appearance;
};

} // namespace

std::shared_ptr<StatusBar> makeStatusBar() {
    return std::make_shared<LinuxStatusBar>();
}

} // namespace platform::linuxdesktop
