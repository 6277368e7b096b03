#include "ui/Views/Widgets/FadingLine.h"

#include <QPainter>

FadingLine::FadingLine(const QString& objectName, double offset, QWidget* parent)
    : QLabel(parent), m_offset(offset) {
    setObjectName(objectName);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setDuration(250);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        update();
    });
}

void FadingLine::present(const QString& identity, const QString& text) {
    const bool changed = identity != property("identity").toString();
    setProperty("identity", identity);
    setText(text);
    if (changed) {
        m_animation.stop();
        m_progress = 0;
        m_animation.start();
    }
}

void FadingLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(m_progress);
    painter.translate(0, (1.0 - m_progress) * m_offset);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextWordWrap, text());
}
