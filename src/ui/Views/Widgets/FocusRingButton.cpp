#include "ui/Views/Widgets/FocusRingButton.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace ui {

void paintFocusRing(QPainter& painter, const QRectF& bounds, ColorScheme scheme) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ring = AppPalette::accent.resolved(scheme);
    ring.setAlphaF(0.85f);
    painter.setPen(QPen(ring, 1.5));
    painter.setBrush(Qt::NoBrush);
    const QRectF inner = bounds.adjusted(0.75, 0.75, -0.75, -0.75);
    const double radius = std::min(4.0, std::min(inner.width(), inner.height()) / 2);
    painter.drawRoundedRect(inner, radius, radius);
    painter.restore();
}

FocusRingButton::FocusRingButton(QWidget* parent) : QToolButton(parent) {
    setFocusPolicy(Qt::TabFocus);
}

void FocusRingButton::paintEvent(QPaintEvent* event) {
    QToolButton::paintEvent(event);
    if (hasFocus()) {
        QPainter painter(this);
        paintFocusRing(painter, QRectF(rect()), currentColorScheme());
    }
}

void FocusRingButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        return;
    }
    QToolButton::keyPressEvent(event);
}

} // namespace ui
