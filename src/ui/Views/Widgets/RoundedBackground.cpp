#include "ui/Views/Widgets/RoundedBackground.h"

#include <QPainter>
#include <QPainterPath>

RoundedBackground::RoundedBackground(double radius, QWidget* parent) : QWidget(parent), m_radius(radius) {}

void RoundedBackground::setFill(const QColor& fill) {
    if (fill == m_fill)
        return;
    m_fill = fill;
    setProperty("fill", fill);
    update();
}

void RoundedBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect());
    const double radius = m_radius < 0 ? area.height() / 2 : m_radius;
    QPainterPath path;
    path.addRoundedRect(area, radius, radius);
    painter.fillPath(path, m_fill);
}
