#include "ui/Views/Widgets/SpringProgressBar.h"

#include "ui/Views/GraphGeometry.h"

#include <QEasingCurve>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

SpringProgressBar::SpringProgressBar(QWidget* parent) : QWidget(parent), m_scheme(ui::currentColorScheme()) {
    setObjectName(QStringLiteral("testingProgressBar"));
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A lightly damped spring: it settles in about this time after a small overshoot.
    QEasingCurve spring(QEasingCurve::OutBack);
    spring.setOvershoot(0.7);
    m_spring.setDuration(580);
    m_spring.setEasingCurve(spring);
    connect(&m_spring, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_displayed = value.toDouble();
        update();
    });
    setAccessibleDescription(graphGeometry::testingProgressAccessibilityValue(m_progress));
}

void SpringProgressBar::setProgress(double progress) {
    const double target = graphGeometry::clampedTestingProgress(progress);
    const bool changed = progress != m_progress;
    m_progress = progress;
    setAccessibleDescription(graphGeometry::testingProgressAccessibilityValue(progress));
    if (!m_appeared) {
        m_spring.stop();
        m_displayed = target;
        update();
        return;
    }
    if (!changed)
        return;
    m_spring.stop();
    m_spring.setStartValue(m_displayed);
    m_spring.setEndValue(target);
    m_spring.start();
}

void SpringProgressBar::setColorScheme(ui::ColorScheme scheme) {
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    update();
}

double SpringProgressBar::fillWidth(double width, double displayedProgress) {
    return std::max(0.0, width * graphGeometry::clampedTestingProgress(displayedProgress));
}

void SpringProgressBar::showEvent(QShowEvent* event) {
    if (!m_appeared) {
        m_appeared = true;
        m_spring.stop();
        m_displayed = graphGeometry::clampedTestingProgress(m_progress);
    }
    QWidget::showEvent(event);
}

void SpringProgressBar::hideEvent(QHideEvent* event) {
    m_appeared = false;
    m_spring.stop();
    QWidget::hideEvent(event);
}

void SpringProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = m_scheme == ui::ColorScheme::dark;
    const double w = width();
    const double h = height;
    const auto tinted = [](Qt::GlobalColor base, double opacity) {
        QColor c(base);
        c.setAlphaF(float(opacity));
        return c;
    };

    const QRectF track(0.5, 0.5, w - 1, h - 1);
    painter.setPen(QPen(dark ? tinted(Qt::white, 0.045) : tinted(Qt::white, 0.16), 1));
    painter.setBrush(dark ? tinted(Qt::white, 0.085) : tinted(Qt::black, 0.105));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);

    const double fill = fillWidth(w, m_displayed);
    if (fill <= 0)
        return;
    const QRectF bar(0, 0, fill, h);
    // Shadow under the fill: a soft dark capsule one point lower.
    painter.setPen(Qt::NoPen);
    const QColor shadow = tinted(Qt::black, dark ? 0.16 : 0.06);
    for (int i = 3; i >= 1; --i) {
        QColor layer = shadow;
        layer.setAlphaF(float(shadow.alphaF() / 2));
        const double grow = i * 5.0 / 6;
        const QRectF r = bar.translated(0, 1).adjusted(-grow, -grow, grow, grow);
        painter.setBrush(layer);
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    QLinearGradient gradient(bar.topLeft(), bar.topRight());
    const Qt::GlobalColor base = dark ? Qt::white : Qt::black;
    gradient.setColorAt(0, tinted(base, dark ? 0.42 : 0.22));
    gradient.setColorAt(0.5, tinted(base, dark ? 0.3 : 0.16));
    gradient.setColorAt(1, tinted(base, dark ? 0.2 : 0.1));
    painter.setBrush(gradient);
    painter.drawRoundedRect(bar, h / 2, h / 2);
}
