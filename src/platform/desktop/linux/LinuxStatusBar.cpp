#include "platform/desktop/linux/LinuxDesktopDrawing.h"
#include "platform/desktop/linux/LinuxDesktopPieces.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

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

namespace {

// The tray's slot is square; a tray host that reports no geometry gets this size.
constexpr double defaultThickness = 22;

class LinuxStatusItem final : public StatusItem {
public:
    explicit LinuxStatusItem(StatusItemLength length) : m_length(length) {
        QObject::connect(&m_tray, &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason reason) { onActivated(reason); });
        redraw();
        m_tray.show();
        // A new desktop theme changes the template's tint.
        if (QCoreApplication* application = QCoreApplication::instance())
            application->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance())
            redraw();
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
            return;
        }
        event.controlKey = QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
        m_lastClick = QCursor::pos();
        emit activated(event);
    }

    void redraw() {
        const QColor tint = QGuiApplication::palette().color(QPalette::WindowText);
        QImage composed = composeStatusImage(m_image, m_isTemplate, tint, m_overlay);
        if (composed.isNull()) {
            // Without an image the item stays in the tray, empty but clickable.
            composed =
                QImage(int(defaultThickness), int(defaultThickness), QImage::Format_ARGB32_Premultiplied);
            composed.fill(Qt::transparent);
        }
        m_tray.setIcon(QIcon(QPixmap::fromImage(composed)));
    }

    QSystemTrayIcon m_tray;
    StatusItemLength m_length;
    QImage m_image;
    bool m_isTemplate = false;
    QImage m_overlay;
    std::optional<QPoint> m_lastClick;
};

class LinuxStatusBar final : public StatusBar {
public:
    std::unique_ptr<StatusItem> statusItem(StatusItemLength length) override {
        return std::make_unique<LinuxStatusItem>(length);
    }
};

} // namespace

std::shared_ptr<StatusBar> makeStatusBar() {
    return std::make_shared<LinuxStatusBar>();
}

} // namespace platform::linuxdesktop
