#include "ui/Views/PopoverRootView.h"

#include "ui/AppPalette.h"
#include "ui/Views/MenuContent.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

VisualEffectBackground::VisualEffectBackground(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("VisualEffectBackground"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VisualEffectBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(panel, ui::SystemColors::windowBackground.withOpacity(opacity));
    QColor border = ui::SystemColors::labelPrimary.withOpacity(
        ui::currentColorScheme() == ui::ColorScheme::dark ? 0.28 : 0.2);
    painter.strokePath(panel, QPen(border, 1));
}

PopoverRootView::PopoverRootView(WiFiManager& manager, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_background(new VisualEffectBackground(this)) {
    setObjectName(QStringLiteral("PopoverRootView"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

MenuContent& PopoverRootView::ensureContent() {
    if (!m_content) {
        m_content = new MenuContent(m_manager, this);
        m_content->setDrawsBackground(false);
        static_cast<QVBoxLayout*>(layout())->addWidget(m_content, 0, Qt::AlignCenter);
        m_background->lower();
    }
    return *m_content;
}

// The popover measures its content before it first shows it: the dashboard exists by then. (A
// polish would be too early: Qt polishes every new widget on the first turn of the event loop.)
QSize PopoverRootView::sizeHint() const {
    const_cast<PopoverRootView*>(this)->ensureContent();
    return QWidget::sizeHint();
}

QSize PopoverRootView::minimumSizeHint() const {
    const_cast<PopoverRootView*>(this)->ensureContent();
    return QWidget::minimumSizeHint();
}

void PopoverRootView::showEvent(QShowEvent* event) {
    ensureContent();
    QWidget::showEvent(event);
}

void PopoverRootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_background->setGeometry(rect());
}
