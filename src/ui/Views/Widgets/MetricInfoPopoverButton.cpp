#include "ui/Views/Widgets/MetricInfoPopoverButton.h"

#include "ui/Symbols.h"
#include "ui/Views/Widgets/FocusRingButton.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace {
constexpr double symbolPointSize = 9;
constexpr int popupWidth = 250;
constexpr int popupPadding = 10;
constexpr int popupSpacing = 6;
// Gap between the button and the popup's top edge, where a popover's arrow would sit.
constexpr int anchorGap = 4;
} // namespace

MetricInfoPopoverButton::MetricInfoPopoverButton(explanations::MetricInfo info, QWidget* parent)
    : QAbstractButton(parent), m_info(std::move(info)), m_scheme(ui::currentColorScheme()) {
    setObjectName(QStringLiteral("metricInfoButton"));
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab; a mouse click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("About %1").arg(m_info.title));
    setAccessibleDescription(m_info.explanation);
    setToolTip(m_info.title);
    // A button acts on a release that follows its own press. The press that closes the open popup
    // is taken by the popup and never replayed, so the release that follows cannot reopen it.
    connect(this, &QAbstractButton::clicked, this, [this] { togglePopover(); });
}

MetricInfoPopoverButton::~MetricInfoPopoverButton() = default;

QSize MetricInfoPopoverButton::sizeHint() const {
    // The whole symbol box takes clicks.
    const int side = qRound(symbolPointSize) + 2;
    return {side, side};
}

void MetricInfoPopoverButton::setColorScheme(ui::ColorScheme scheme) {
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    update();
    applyPopupColors();
}

void MetricInfoPopoverButton::applyPopupColors() {
    const ui::ColorScheme scheme = m_scheme;
    if (m_popup) {
        QPalette title = m_title->palette();
        title.setColor(QPalette::WindowText, ui::SystemColors::labelPrimary.resolved(scheme));
        m_title->setPalette(title);
        QPalette body = m_explanation->palette();
        body.setColor(QPalette::WindowText, ui::SystemColors::labelSecondary.resolved(scheme));
        m_explanation->setPalette(body);
        QPalette frame = m_popup->palette();
        frame.setColor(QPalette::Window, AppPalette::surfaceRaised.resolved(scheme));
        m_popup->setPalette(frame);
    }
}

void MetricInfoPopoverButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QImage symbol =
        ui::Symbols::image(QStringLiteral("info.circle"), symbolPointSize,
                           ui::SystemColors::labelTertiary.resolved(m_scheme), devicePixelRatioF());
    if (symbol.isNull())
        return;
    const QSizeF size = symbol.deviceIndependentSize();
    const QPointF origin((width() - size.width()) / 2, (height() - size.height()) / 2);
    painter.drawImage(QRectF(origin, size), symbol);
    if (hasFocus())
        ui::paintFocusRing(painter, QRectF(rect()), m_scheme);
}

void MetricInfoPopoverButton::keyPressEvent(QKeyEvent* event) {
    // Space is the button's own; Return and Enter act the same.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void MetricInfoPopoverButton::togglePopover() {
    if (m_isPresented) {
        m_isPresented = false;
        if (m_popup)
            m_popup->hide();
        return;
    }
    present();
}

void MetricInfoPopoverButton::buildPopup() {
    // A window of its own, stacked over the button's window and gone with the button.
    m_popup = new QFrame(this, Qt::Popup | Qt::FramelessWindowHint);
    m_popup->setObjectName(QStringLiteral("metricInfoPopover"));
    m_popup->setAccessibleName(m_info.title);
    m_popup->setAccessibleDescription(m_info.explanation);
    // A click outside closes the popup without reaching what lies under it: on the button it would
    // reopen the popup at once.
    m_popup->setAttribute(Qt::WA_NoMouseReplay);
    m_popup->setFrameShape(QFrame::StyledPanel);
    m_popup->setAutoFillBackground(true);
    m_popup->setFixedWidth(popupWidth);
    m_popup->installEventFilter(this);

    auto* layout = new QVBoxLayout(m_popup);
    layout->setContentsMargins(popupPadding, popupPadding, popupPadding, popupPadding);
    layout->setSpacing(popupSpacing);
    layout->setSizeConstraint(QLayout::SetMinAndMaxSize);

    m_title = new QLabel(m_info.title, m_popup);
    m_title->setObjectName(QStringLiteral("metricInfoTitle"));
    m_title->setFont(ui::Fonts::system(12, ui::Fonts::semibold));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);

    m_explanation = new QLabel(m_info.explanation, m_popup);
    m_explanation->setObjectName(QStringLiteral("metricInfoExplanation"));
    m_explanation->setFont(ui::Fonts::system(11, ui::Fonts::regular));
    m_explanation->setTextFormat(Qt::PlainText);
    // Free in width, as tall as the text needs: it wraps and is never cut.
    m_explanation->setWordWrap(true);
    m_explanation->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    layout->addWidget(m_title);
    layout->addWidget(m_explanation);

    applyPopupColors();
}

void MetricInfoPopoverButton::present() {
    if (!m_popup)
        buildPopup();
    m_popup->adjustSize();
    const int contentWidth = popupWidth - 2 * popupPadding;
    const int popupHeight = 2 * popupPadding + m_title->heightForWidth(contentWidth) + popupSpacing +
                            m_explanation->heightForWidth(contentWidth);
    m_popup->resize(popupWidth, qMax(popupHeight, m_popup->sizeHint().height()));

    // Under the button, centred on it, kept on the screen.
    const QPoint below = mapToGlobal(QPoint(width() / 2, height() + anchorGap));
    QPoint topLeft(below.x() - popupWidth / 2, below.y());
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        topLeft.setX(qBound(area.left(), topLeft.x(), qMax(area.left(), area.right() - popupWidth)));
        if (topLeft.y() + m_popup->height() > area.bottom())
            topLeft.setY(qMax(area.top(), mapToGlobal(QPoint(0, 0)).y() - anchorGap - m_popup->height()));
    }
    m_popup->move(topLeft);
    m_isPresented = true;
    m_popup->show();
}

bool MetricInfoPopoverButton::eventFilter(QObject* watched, QEvent* event) {
    // However the popup closes (outside click, Escape, toggle), the button follows.
    if (watched == m_popup && event->type() == QEvent::Hide)
        m_isPresented = false;
    return QWidget::eventFilter(watched, event);
}
