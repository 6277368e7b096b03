#include "ui/Views/SettingsView.h"

#include "platform/Platform.h"
#include "services/AppSettings.h"
#include "ui/AppPalette.h"
#include "ui/Symbols.h"

#include <QComboBox>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

namespace ui {

// --- WrappingLabel ---------------------------------------------------------------------------------

WrappingLabel::WrappingLabel(const QString& text, int maximumLines, QWidget* parent)
    : QWidget(parent), m_text(text), m_maximumLines(qMax(1, maximumLines)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingLabel::setTextColor(const QColor& color) {
    m_color = color;
    update();
}

QStringList WrappingLabel::wrappedLines(const QString& text, const QFont& font, int width, int maximumLines) {
    QStringList lines;
    if (text.isEmpty() || maximumLines < 1)
        return lines;
    const qreal lineWidth = qMax(1, width);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        if (lines.size() == maximumLines - 1) {
            // The last allowed line takes the rest of the text, elided when it does not fit.
            const QString rest = text.mid(line.textStart()).trimmed();
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, qFloor(lineWidth));
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QSize WrappingLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + 1, metrics.height()};
}

QSize WrappingLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.averageCharWidth() * 8, metrics.height()};
}

int WrappingLabel::heightForWidth(int width) const {
    const auto count = wrappedLines(m_text, font(), width, m_maximumLines).size();
    return QFontMetrics(font()).lineSpacing() * static_cast<int>(qMax<qsizetype>(1, count));
}

void WrappingLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width can change the number of lines, and with it the height the row needs.
    if (height() != heightForWidth(width()))
        updateGeometry();
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    int y = 0;
    for (const QString& line : wrappedLines(m_text, font(), width(), m_maximumLines)) {
        painter.drawText(QRect(0, y, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

// --- SwitchToggle ----------------------------------------------------------------------------------

SwitchToggle::SwitchToggle(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The track, with room around it for the focus ring.
constexpr qreal switchFocusMargin = 3;

QSize SwitchToggle::sizeHint() const {
    return {32 + 2 * int(switchFocusMargin), 18 + 2 * int(switchFocusMargin)};
}

void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal margin = switchFocusMargin;
    const QRectF track = QRectF(rect()).adjusted(margin + 0.5, margin + 0.5, -margin - 0.5, -margin - 0.5);
    const qreal radius = track.height() / 2;
    QColor trackColor = isChecked() ? QColor(AppPalette::accent) : SystemColors::gray.withOpacity(0.35);
    if (!isEnabled())
        trackColor.setAlphaF(trackColor.alphaF() * 0.5f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 3;
    const qreal x = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
    painter.setBrush(Qt::white);
    painter.setPen(QPen(SystemColors::separator.resolved(), 0.5));
    painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
    if (hasFocus()) {
        // Around the track, clear of it: on the track it would vanish into the blue of "on".
        const QRectF ring = track.adjusted(-2, -2, 2, 2);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(AppPalette::accent.withOpacity(0.5), 2));
        painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
}

namespace {

// The card behind the three rows: a raised surface with a soft border, corner radius 12.
class PreferencesCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(AppPalette::surfaceRaised));
        painter.drawRoundedRect(box, 12, 12);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(AppPalette::borderSoft.withOpacity(0.55), 1));
        painter.drawRoundedRect(box, 12, 12);
    }
};

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace

} // namespace ui

// --- SettingsView ----------------------------------------------------------------------------------

SettingsView::SettingsView(QWidget* parent) : SettingsView(*platform::current().defaults, parent) {}

SettingsView::SettingsView(platform::DefaultsStore& store, QWidget* parent)
    : QWidget(parent), m_store(store) {
    setObjectName(QStringLiteral("settingsView"));
    build();
}

QString SettingsView::versionFooterText(const std::optional<QString>& shortVersion,
                                        const std::optional<QString>& buildVersion) {
    const QString shortText = shortVersion.value_or(QStringLiteral("Unknown"));
    const QString buildText = buildVersion.value_or(shortText);
    if (buildText != shortText)
        return QStringLiteral("Version ") + shortText + QStringLiteral(" (") + buildText +
               QStringLiteral(")");
    return QStringLiteral("Version ") + shortText;
}

QString SettingsView::versionFooterText(const platform::Bundle& bundle) {
    return versionFooterText(bundle.shortVersion(), bundle.buildNumber());
}

QString SettingsView::versionFooterText() {
    const auto& bundle = platform::current().bundle;
    return bundle ? versionFooterText(*bundle) : versionFooterText(std::nullopt, std::nullopt);
}

double SettingsView::checkEverySeconds(const platform::DefaultsStore& store) {
    return AppSettings::checkEverySeconds(store);
}

QString SettingsView::menuBarStatusStyle(const platform::DefaultsStore& store) {
    // The picker shows the stored text as it is; only an absent (or non-text) value means "default".
    const QString stored = store.stringValue(AppSettings::menuBarStatusStyleKey);
    return stored.isNull() ? QStringLiteral("default") : stored;
}

bool SettingsView::analyticsCollectionEnabled(const platform::DefaultsStore& store) {
    return AppSettings::isAnalyticsCollectionEnabled(store);
}

std::optional<int> SettingsView::checkEveryOptionIndex(double seconds) {
    const auto& options = AppSettings::checkEveryOptions();
    for (std::size_t i = 0; i < options.size(); ++i)
        if (options[i].seconds == seconds)
            return static_cast<int>(i);
    return std::nullopt;
}

std::optional<int> SettingsView::menuBarStatusOptionIndex(const QString& style) {
    const auto& options = AppSettings::menuBarStatusOptions();
    for (std::size_t i = 0; i < options.size(); ++i)
        if (options[i].value == style)
            return static_cast<int>(i);
    return std::nullopt;
}

void SettingsView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor(AppPalette::surfaceBase));
}

void SettingsView::showStoredValues() {
    const QSignalBlocker intervalBlocker(m_checkEveryPicker);
    const QSignalBlocker styleBlocker(m_menuBarStatusPicker);
    const QSignalBlocker analyticsBlocker(m_analyticsToggle);
    m_checkEveryPicker->setCurrentIndex(checkEveryOptionIndex(checkEverySeconds(m_store)).value_or(-1));
    m_menuBarStatusPicker->setCurrentIndex(
        menuBarStatusOptionIndex(menuBarStatusStyle(m_store)).value_or(-1));
    m_analyticsToggle->setChecked(analyticsCollectionEnabled(m_store));
    m_analyticsToggle->update();
}

QWidget* SettingsView::makeDivider() {
    auto* divider = new QFrame;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, ui::SystemColors::separator.resolved());
    divider->setPalette(palette);
    divider->setObjectName(QStringLiteral("preferencesDivider"));
    return divider;
}

QWidget* SettingsView::makeRow(const QString& objectName, const QString& title, const QString& subtitle,
                               QWidget* control) {
    auto* row = new QWidget;
    row->setObjectName(objectName);
    row->setFont(ui::Fonts::system(13, ui::Fonts::medium));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(14);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->setContentsMargins(0, 0, 0, 0);
    auto* titleLabel = new QLabel(title);
    titleLabel->setObjectName(objectName + QStringLiteral("Title"));
    ui::setTextColor(titleLabel, ui::SystemColors::labelPrimary.resolved());
    auto* subtitleLabel = new ui::WrappingLabel(subtitle, 2);
    subtitleLabel->setObjectName(objectName + QStringLiteral("Subtitle"));
    subtitleLabel->setFont(ui::Fonts::system(12, ui::Fonts::medium));
    subtitleLabel->setTextColor(AppPalette::textMuted.resolved());
    column->addWidget(titleLabel);
    column->addWidget(subtitleLabel);

    // The text keeps its width before the spacer does; the spacer never gets narrower than 12.
    layout->addLayout(column, 1);
    layout->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    layout->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

void SettingsView::build() {
    setFixedSize(panelWidth, panelHeight);
    setAutoFillBackground(false);

    auto* panel = new QVBoxLayout(this);
    panel->setContentsMargins(28, 34, 28, 28);
    panel->setSpacing(20);

    auto* title = new QLabel(QStringLiteral("Settings"));
    title->setObjectName(QStringLiteral("settingsTitle"));
    title->setFont(ui::Fonts::system(24, ui::Fonts::semibold));
    ui::setTextColor(title, ui::SystemColors::labelPrimary.resolved());
    panel->addWidget(title, 0, Qt::AlignLeft);

    // Check interval picker.
    m_checkEveryPicker = new QComboBox;
    m_checkEveryPicker->setObjectName(QStringLiteral("checkEveryPicker"));
    m_checkEveryPicker->setAccessibleName(checkEveryTitle);
    m_checkEveryPicker->setFixedWidth(pickerWidth);
    for (const auto& option : AppSettings::checkEveryOptions())
        m_checkEveryPicker->addItem(option.label, option.seconds);
    connect(m_checkEveryPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        const auto& options = AppSettings::checkEveryOptions();
        if (index >= 0 && index < static_cast<int>(options.size()))
            m_store.setValue(AppSettings::checkEverySecondsKey,
                             options[static_cast<std::size_t>(index)].seconds);
    });

    // Status item style picker.
    m_menuBarStatusPicker = new QComboBox;
    m_menuBarStatusPicker->setObjectName(QStringLiteral("menuBarStatusPicker"));
    m_menuBarStatusPicker->setAccessibleName(menuBarStatusTitle);
    m_menuBarStatusPicker->setFixedWidth(pickerWidth);
    for (const auto& option : AppSettings::menuBarStatusOptions())
        m_menuBarStatusPicker->addItem(option.label, option.value);
    connect(m_menuBarStatusPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        const auto& options = AppSettings::menuBarStatusOptions();
        if (index >= 0 && index < static_cast<int>(options.size()))
            m_store.setValue(AppSettings::menuBarStatusStyleKey,
                             options[static_cast<std::size_t>(index)].value);
    });

    // Analytics switch.
    m_analyticsToggle = new ui::SwitchToggle;
    m_analyticsToggle->setObjectName(QStringLiteral("analyticsToggle"));
    m_analyticsToggle->setAccessibleName(analyticsTitle);
    m_analyticsToggle->setToolTip(analyticsHelp);
    connect(m_analyticsToggle, &QAbstractButton::toggled, this,
            [this](bool on) { m_store.setValue(AppSettings::analyticsCollectionEnabledKey, on); });
    showStoredValues();
    // The controls stay bound while the window is open: a change from the status menu, say, shows here
    // too. The store may be written from any thread.
    connect(&m_store, &platform::DefaultsStore::changed, this, &SettingsView::showStoredValues,
            Qt::QueuedConnection);

    auto* card = new ui::PreferencesCard;
    card->setObjectName(QStringLiteral("preferencesGroup"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    cardLayout->addWidget(
        makeRow(QStringLiteral("checkEveryRow"), checkEveryTitle, checkEverySubtitle, m_checkEveryPicker));
    cardLayout->addWidget(makeDivider());
    cardLayout->addWidget(makeRow(QStringLiteral("menuBarStatusRow"), menuBarStatusTitle,
                                  menuBarStatusSubtitle, m_menuBarStatusPicker));
    cardLayout->addWidget(makeDivider());
    cardLayout->addWidget(
        makeRow(QStringLiteral("analyticsRow"), analyticsTitle, analyticsSubtitle, m_analyticsToggle));
    panel->addWidget(card);

    panel->addStretch(1);

    auto* footer = new QLabel(versionFooterText());
    footer->setObjectName(QStringLiteral("versionFooter"));
    footer->setFont(ui::Fonts::system(11, ui::Fonts::medium));
    footer->setAlignment(Qt::AlignHCenter);
    ui::setTextColor(footer, AppPalette::textMuted.resolved());
    panel->addWidget(footer);
}
