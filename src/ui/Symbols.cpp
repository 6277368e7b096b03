#include "ui/Symbols.h"

#include <QPainter>

// Placeholder artwork until the symbol catalogue lands: a filled circle for every name.
namespace ui::Symbols {

bool has(const QString& name) {
    return !name.isEmpty();
}

QImage image(const QString& name, double pointSize, const QColor& color, double devicePixelRatio) {
    if (!has(name))
        return {};
    const int side = qMax(1, qRound(pointSize * devicePixelRatio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, pointSize, pointSize).adjusted(1, 1, -1, -1));
    return image;
}

} // namespace ui::Symbols
