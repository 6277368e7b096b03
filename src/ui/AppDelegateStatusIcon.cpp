/*
 * Draws the status item's icon. menuBarStatus turns the Wi-Fi manager's state into a row of
 * accessibility text, short label and colour. updateMenuBarIcon renders that row in one of two
 * styles, chosen by the stored menu bar style. With "withLabel" it draws the symbol beside a
 * tinted pill at variable length and adds fallback label forms. Any other value draws the bare
 * symbol at square length, with a coloured dot composited as an overlay image from a
 * StatusDotLayer kept on the delegate. Every image is sized in points and drawn at a device pixel
 * ratio onto a transparent premultiplied ARGB image.
 */
#include "core/WiFiManager.h"
#include "services/AppSettings.h"
#include "ui/AppDelegate.h"
#include "ui/Symbols.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

// Falls back to 1 when no QGuiApplication exists.
double currentDevicePixelRatio() {
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

QImage transparentImage(const QSizeF& points, double devicePixelRatio) {
    QImage image(QSize(int(std::ceil(points.width() * devicePixelRatio)),
                       int(std::ceil(points.height() * devicePixelRatio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    return image;
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

// The symbol's own drawing colour; the status area tints it where it is a template.
QImage statusSymbol(double pointSize, const QString& accessibilityDescription, double devicePixelRatio) {
    // A null image tells every caller that the symbol is unavailable. The accessibility
    // description is stored as image text only on a non-null image.
    if (!ui::Symbols::has(AppDelegate::statusSymbolName))
        return {};
    QImage symbol = ui::Symbols::image(AppDelegate::statusSymbolName, pointSize,
                                       ui::SystemColors::labelPrimary, devicePixelRatio);
    if (!symbol.isNull())
        symbol.setText(QStringLiteral("Description"), accessibilityDescription);
    return symbol;
}

} // namespace

// For example, powered on and connected, not testing, 25 Mbps and a score of 55 gives "Check" in
// yellow. A score of exactly 70 gives "Good". A score of 0 or below still gives "Ready".
AppDelegate::MenuBarStatus AppDelegate::menuBarStatus(bool isPoweredOn, bool hasCurrentNetwork,
                                                      bool isRunning, double downloadMbps,
                                                      const std::function<double()>& reliabilityScore) {
    if (!isPoweredOn)
        return {QStringLiteral("Wi-Fi off"), QStringLiteral("Off"), ui::SystemColors::gray};
    if (!hasCurrentNetwork)
        return {QStringLiteral("Wi-Fi on, not connected"), QStringLiteral("Offline"), ui::SystemColors::gray};
    if (isRunning)
        return {QStringLiteral("Wi-Fi connected, testing"), QStringLiteral("Testing"),
                ui::SystemColors::blue};
    // Also catches NaN and negative speeds. The score callback is never called for these.
    if (!(downloadMbps > 0))
        return {QStringLiteral("Wi-Fi connected"), QStringLiteral("Ready"), ui::SystemColors::gray};
    const double score = reliabilityScore();
    if (score >= 70)
        return {QStringLiteral("Wi-Fi connected"), QStringLiteral("Good"), ui::SystemColors::green};
    if (score >= 40)
        return {QStringLiteral("Wi-Fi connected, warning"), QStringLiteral("Check"),
                ui::SystemColors::yellow};
    if (score > 0)
        return {QStringLiteral("Wi-Fi connected, poor quality"), QStringLiteral("Poor"),
                ui::SystemColors::red};
    return {QStringLiteral("Wi-Fi connected"), QStringLiteral("Ready"), ui::SystemColors::gray};
}

// The lambda holds the monitor by reference and is only used during this call.
AppDelegate::MenuBarStatus AppDelegate::menuBarStatus(const WiFiManager& manager) {
    const NetworkQualityMonitor& monitor = manager.qualityMonitor();
    return menuBarStatus(manager.isPoweredOn(), manager.currentNetwork().has_value(), monitor.isRunning(),
                         monitor.downloadMbps(), [&monitor] { return monitor.reliabilityScore(); });
}

// The network's name shows only while Wi-Fi is powered on, even if a current network is still
// reported.
QString AppDelegate::menuBarToolTip(bool isPoweredOn, const std::optional<QString>& ssid,
                                    const QString& accessibilityText) {
    if (ssid && isPoweredOn)
        return *ssid;
    return accessibilityText;
}

QFont AppDelegate::statusLabelFont() {
    return ui::Fonts::system(10, ui::Fonts::semibold);
}

// A text advance of 30.4 gives a pill of ceil(42.4) = 43 by 16 points. The border is inset half a
// point, so the 1-point stroke stays inside the image.
QImage AppDelegate::statusLabelImage(const QString& text, const QColor& color, double devicePixelRatio) {
    const QFont font = statusLabelFont();
    const QFontMetricsF metrics(font);
    const double width = std::ceil(metrics.horizontalAdvance(text) + 12);
    const double height = 16;
    QImage image = transparentImage(QSizeF(width, height), devicePixelRatio);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath fill;
    fill.addRoundedRect(QRectF(0, 0, width, height), 5, 5);
    painter.fillPath(fill, withAlpha(color, 0.12));
    QPainterPath border;
    border.addRoundedRect(QRectF(0, 0, width, height).adjusted(0.5, 0.5, -0.5, -0.5), 4.5, 4.5);
    painter.strokePath(border, QPen(withAlpha(color, 0.32), 1));
    // The text's box sits 1.75 points above the bottom edge, 6 points from the left.
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QPointF(6, height - 1.75 - metrics.descent()), text);
    painter.end();
    return image;
}

// Layout: the 18-point symbol at x 0, a 4-point gap, then the pill from x 22, centred vertically.
// A 16-point pill sits at y 1. A missing symbol gives a null image for the whole thing.
QImage AppDelegate::menuBarLabeledStatusImage(const QColor& color, const QString& label,
                                              const QString& accessibilityDescription,
                                              double devicePixelRatio) {
    const QImage symbol = statusSymbol(18, accessibilityDescription, devicePixelRatio);
    if (symbol.isNull())
        return {};
    const QImage pill = statusLabelImage(label, color, devicePixelRatio);
    const QSizeF pillSize = pill.deviceIndependentSize();
    const QSizeF size(pillSize.width() + 22, 18);
    QImage image = transparentImage(size, devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, 18, 18), symbol);
    painter.drawImage(QRectF(QPointF(22, (18 - pillSize.height()) / 2), pillSize), pill);
    painter.end();
    image.setText(QStringLiteral("Description"), accessibilityDescription);
    return image;
}

// An empty button size gives 18 x 18. Otherwise the size grows to at least 18 each way and the
// symbol is centred: a 22 x 22 button puts it at (2, 2).
QImage AppDelegate::menuBarSymbolImage(const QSizeF& buttonSize, double devicePixelRatio) {
    const QImage symbol = statusSymbol(18, QString(), devicePixelRatio);
    if (symbol.isNull())
        return {};
    const QSizeF size = buttonSize.isEmpty() ? QSizeF(18, 18) : buttonSize.expandedTo(QSizeF(18, 18));
    QImage image = transparentImage(size, devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF((size.width() - 18) / 2, (size.height() - 18) / 2, 18, 18), symbol);
    painter.end();
    return image;
}

QImage AppDelegate::statusDotOverlay(const StatusDotLayer& layer, const QSizeF& buttonSize,
                                     double devicePixelRatio) {
    const QSizeF size = buttonSize.isEmpty() ? QSizeF(18, 18) : buttonSize.expandedTo(QSizeF(18, 18));
    QImage image = transparentImage(size, devicePixelRatio);
    // A hidden layer still gives a full-size transparent image, so setting it as the overlay
    // clears any earlier dot.
    if (layer.isHidden)
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The layer's coordinates have their origin at the lower left; the image's at the upper left.
    const QPointF centre(layer.position.x(), size.height() - layer.position.y());
    const QRectF dot(centre - QPointF(layer.bounds.width() / 2, layer.bounds.height() / 2),
                     layer.bounds.size());

    // A soft shadow: a few widening rings that fade out over the shadow radius.
    const QPointF shadowShift(layer.shadowOffset.x(), -layer.shadowOffset.y());
    painter.setPen(Qt::NoPen);
    // With a radius of 1, the spreads are 1, 0.5 and 0, widest first. Each ring has a third of the
    // opacity, so the overlap builds toward the full shadow opacity at the centre and fades toward
    // the edge.
    for (int ring = 2; ring >= 0; --ring) {
        const double spread = layer.shadowRadius * ring / 2.0;
        QColor shadow = layer.shadowColor;
        shadow.setAlphaF(float(layer.shadowOpacity / 3.0));
        painter.setBrush(shadow);
        const QRectF r = dot.translated(shadowShift).adjusted(-spread, -spread, spread, spread);
        painter.drawRoundedRect(r, layer.cornerRadius + spread, layer.cornerRadius + spread);
    }

    painter.setBrush(layer.backgroundColor);
    painter.drawRoundedRect(dot, layer.cornerRadius, layer.cornerRadius);
    // The stroke is inset by half its width, and its corner radius shrinks by the same amount, so
    // it stays within the dot's bounds.
    if (layer.borderWidth > 0) {
        const double inset = layer.borderWidth / 2;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(layer.borderColor, layer.borderWidth));
        painter.drawRoundedRect(dot.adjusted(inset, inset, -inset, -inset), layer.cornerRadius - inset,
                                layer.cornerRadius - inset);
    }
    painter.end();
    return image;
}

QImage AppDelegate::menuBarSquareLabelImage(const QColor& color, const QString& label, double side,
                                            double devicePixelRatio) {
    QImage image = transparentImage(QSizeF(side, side), devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A solid badge: at this size a tinted fill and a text in the same colour blur into each other.
    const double height = std::round(side * 0.72);
    const QRectF badge(0.5, (side - height) / 2 + 0.5, side - 1, height - 1);
    painter.setPen(QPen(color.darker(125), 1));
    painter.setBrush(color);
    painter.drawRoundedRect(badge, 3, 3);

    // The largest size at which the word fits the badge, condensed as far as that needs: the
    // longer labels only fit condensed.
    QFont font = ui::Fonts::system(10, ui::Fonts::bold);
    const double maxWidth = side - 3;
    const int stretches[] = {QFont::Unstretched, QFont::SemiCondensed, QFont::Condensed,
                             QFont::ExtraCondensed};
    bool fits = false;
    // The search starts at floor(side x 0.55) pixels, 12 for a side of 22. Each size tries all
    // four stretches before the next smaller size. If nothing fits down to 6 pixels, the font is
    // left at 6 pixels extra-condensed and the text is drawn anyway.
    for (int pixelSize = int(std::floor(side * 0.55)); pixelSize >= 6 && !fits; --pixelSize) {
        font.setPixelSize(pixelSize);
        for (const int stretch : stretches) {
            font.setStretch(stretch);
            if (QFontMetricsF(font).horizontalAdvance(label) <= maxWidth) {
                fits = true;
                break;
            }
        }
    }
    painter.setFont(font);
    // Dark text on the light fills (yellow), white on the others.
    const double luma = 0.2126 * color.redF() + 0.7152 * color.greenF() + 0.0722 * color.blueF();
    painter.setPen(luma > 0.7 ? QColor(28, 28, 30) : QColor(Qt::white));
    painter.drawText(badge, Qt::AlignCenter, label);
    painter.end();
    image.setText(QStringLiteral("Label"), label);
    return image;
}

// The square side is the button's height, or 22 when the size is empty.
platform::StatusItemLabel AppDelegate::menuBarStatusLabel(const QColor& color, const QString& label,
                                                          const QString& accessibilityDescription,
                                                          const QSizeF& buttonSize, double devicePixelRatio) {
    // A host that writes the label as plain text loses the pill's colour: the default style's dot
    // carries it on the symbol instead.
    const QSizeF square =
        buttonSize.isEmpty() ? QSizeF(22, 22) : QSizeF(buttonSize.height(), buttonSize.height());
    platform::StatusItemLabel result;
    result.text = label;
    result.symbol = menuBarSymbolImage(square, devicePixelRatio);
    if (!result.symbol.isNull())
        result.symbol.setText(QStringLiteral("Description"), accessibilityDescription);
    StatusDotLayer dot;
    dot.backgroundColor = color;
    dot.borderColor = ui::SystemColors::windowBackground.withOpacity(0.72);
    // The same offset from the centre as positionMenuBarStatusDot, in lower-left-origin
    // coordinates. A 22-point square puts the dot at (17, 6).
    dot.position = QPointF(square.width() / 2 + 6, square.height() / 2 - 5);
    result.symbolOverlay = statusDotOverlay(dot, square, devicePixelRatio);
    result.squareImage = menuBarSquareLabelImage(color, label, square.height(), devicePixelRatio);
    result.squareImage.setText(QStringLiteral("Description"), accessibilityDescription);
    return result;
}

// Does nothing without a button. Both styles read the manager once and share the resolved colour
// and pixel ratio.
void AppDelegate::updateMenuBarIcon() {
    if (!m_statusItem || !m_statusItem->hasButton())
        return;
    const WiFiManager& manager = WiFiManager::shared();
    const MenuBarStatus status = menuBarStatus(manager);
    const QColor color = status.color.resolved();
    const double devicePixelRatio = currentDevicePixelRatio();

    // Only the exact value "withLabel" selects this style; any other stored value, empty included,
    // gets the default branch.
    if (AppSettings::menuBarStatusStyle() == QLatin1String("withLabel")) {
        m_statusItem->setLength(platform::StatusItemLength::variable);
        // Hides a dot that an earlier default-style draw created and clears its overlay.
        if (m_statusDotLayer) {
            m_statusDotLayer->isHidden = true;
            m_statusItem->setOverlayImage({});
        }
        // The second argument is false for the coloured labelled image. In the default branch it
        // is true only for a non-null symbol.
        m_statusItem->setImage(
            menuBarLabeledStatusImage(color, status.label, status.accessibilityText, devicePixelRatio),
            false);
        m_statusItem->setLabel(menuBarStatusLabel(color, status.label, status.accessibilityText,
                                                  m_statusItem->buttonBounds().size(), devicePixelRatio));
    } else {
        // Switching back clears the label forms before the symbol and dot are drawn again.
        m_statusItem->setLength(platform::StatusItemLength::square);
        m_statusItem->setLabel(std::nullopt);
        QImage symbol = menuBarSymbolImage(m_statusItem->buttonBounds().size(), devicePixelRatio);
        if (!symbol.isNull())
            symbol.setText(QStringLiteral("Description"), status.accessibilityText);
        m_statusItem->setImage(symbol, !symbol.isNull());
        showMenuBarStatusDot(color);
    }

    std::optional<QString> ssid;
    if (manager.currentNetwork())
        ssid = manager.currentNetwork()->ssid;
    m_statusItem->setToolTip(menuBarToolTip(manager.isPoweredOn(), ssid, status.accessibilityText));

    // A new style or label changes the item's width, which moves the button under an open popover.
    if (m_popover && m_popover->isShown())
        schedulePopoverReanchorIfNeeded();
}

// The layer is created on the first default-style draw and reused afterwards. isHidden is reset
// because the label style may have set it.
void AppDelegate::showMenuBarStatusDot(const QColor& color) {
    if (!m_statusItem || !m_statusItem->hasButton())
        return;
    if (!m_statusDotLayer)
        m_statusDotLayer = std::make_unique<StatusDotLayer>();
    StatusDotLayer& layer = *m_statusDotLayer;
    layer.backgroundColor = color;
    layer.borderColor = ui::SystemColors::windowBackground.withOpacity(0.72);
    layer.borderWidth = 1;
    layer.isHidden = false;
    layer.isInLayerTree = true;
    // The position is taken from the button's current bounds, so it follows width changes, before
    // the overlay is rendered.
    positionMenuBarStatusDot();
    m_statusItem->setOverlayImage(
        statusDotOverlay(layer, m_statusItem->buttonBounds().size(), currentDevicePixelRatio()));
}

// Places the dot 6 points right of the centre and 5 points down, since y grows upward. Bounds of
// 0, 0, 22, 22 give (17, 6).
void AppDelegate::positionMenuBarStatusDot() {
    if (!m_statusItem || !m_statusItem->hasButton() || !m_statusDotLayer)
        return;
    const QRectF bounds = m_statusItem->buttonBounds();
    m_statusDotLayer->position = QPointF(bounds.center().x() + 6, bounds.center().y() - 5);
}
