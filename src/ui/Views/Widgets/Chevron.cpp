#include "ui/Views/Widgets/Chevron.h"

#include <QPainter>
#include <QToolButton>

Chevron::Chevron(QToolButton* toggle, QWidget* parent) : QWidget(parent), m_toggle(toggle) {
    setObjectName(QStringLiteral("advancedInfoChevron"));
    setFixedSize(12, 12);
    setCursor(Qt::PointingHandCursor);
}

void Chevron::setColor(const QColor& color) {
    if (color != m_color) {
        m_color = color;
        update();
    }
}

void Chevron::mousePressEvent(QMouseEvent*) {
    m_toggle->toggle();
}

void Chevron::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.translate(width() / 2.0, height() / 2.0);
    if (m_toggle->isChecked())
        painter.rotate(90);
    const QPointF points[] = {{-1.5, -3.5}, {2, 0}, {-1.5, 3.5}};
    painter.drawPolyline(points, 3);
}
