#include "ui/Views/Widgets/RevealBox.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>

RevealBox::RevealBox(QWidget* content, int leadingGap, QWidget* parent)
    : QWidget(parent), m_content(content), m_gap(leadingGap) {
    setObjectName(content->objectName() + QStringLiteral("Box"));
    content->setParent(this);
    content->show();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_fade = new QGraphicsOpacityEffect(content);
    m_fade->setOpacity(1);
    m_fade->setEnabled(false);
    content->setGraphicsEffect(m_fade);
    // Found among the box's children, so a test can step it frame by frame.
    m_animation.setParent(this);
    m_animation.setObjectName(QStringLiteral("revealAnimation"));
    m_animation.setEasingCurve(QEasingCurve::Linear);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { apply(value.toDouble()); });
}

double RevealBox::roomFraction(double phase) {
    const double t = std::clamp(phase / roomShare, 0.0, 1.0);
    // Eases out, as a well-damped spring settles.
    return 1 - std::pow(1 - t, 3);
}

double RevealBox::opacity(double phase) {
    return std::clamp((phase - roomShare) / (1 - roomShare), 0.0, 1.0);
}

void RevealBox::setShown(bool shown, bool animated) {
    const double end = shown ? 1.0 : 0.0;
    if (shown == m_target && (m_animation.state() != QAbstractAnimation::Stopped || m_phase == end))
        return;
    m_target = shown;
    m_animation.stop();
    // Only what is on screen is worth watching move.
    if (!animated || !parentWidget() || !parentWidget()->isVisible()) {
        apply(end);
        return;
    }
    const double from = m_phase;
    apply(from);
    {
        // A stopped animation reports its value anew as its ends change; that is not a frame.
        const QSignalBlocker quiet(m_animation);
        m_animation.setStartValue(from);
        m_animation.setEndValue(end);
        m_animation.setDuration(std::max(1, int(std::lround(durationMs * std::abs(end - from)))));
    }
    m_animation.start();
}

void RevealBox::apply(double phase) {
    m_phase = phase;
    const double alpha = opacity(phase);
    m_fade->setEnabled(alpha < 1);
    m_fade->setOpacity(alpha);
    // Out of the column once its room has closed, so no spacing is left behind.
    setVisible(phase > 0 || m_target);
    updateGeometry();
    placeContent();
}

int RevealBox::contentHeight(int width) const {
    int height =
        m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : m_content->sizeHint().height();
    if (height < 0)
        height = m_content->sizeHint().height();
    return std::max(height, m_content->minimumSizeHint().height());
}

int RevealBox::fullHeight(int width) const {
    return m_gap + contentHeight(width);
}

int RevealBox::heightForWidth(int width) const {
    return int(std::lround(fullHeight(width) * roomFraction(m_phase)));
}

QSize RevealBox::sizeHint() const {
    const QSize content = m_content->sizeHint();
    const int width = this->width() > 0 ? this->width() : content.width();
    return {content.width(), heightForWidth(width)};
}

QSize RevealBox::minimumSizeHint() const {
    return {m_content->minimumSizeHint().width(), sizeHint().height()};
}

void RevealBox::placeContent() {
    // Always the section's full height, whatever room the box has now.
    const QRect target(0, m_gap, width(), contentHeight(width()));
    if (m_content->geometry() != target)
        m_content->setGeometry(target);
}

bool RevealBox::event(QEvent* event) {
    // The section's own layout changed (rows came or went): the room follows.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        placeContent();
    }
    return QWidget::event(event);
}

void RevealBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeContent();
}
