#include "ui/Views/MenuContent.h"

#include "core/ProductAnalytics.h"
#include "platform/Platform.h"
#include "platform/desktop/Desktop.h"
#include "ui/Services/SettingsWindowCoordinator.h"
#include "ui/Symbols.h"
#include "ui/Views/ConnectionBreakdownView.h"
#include "ui/Views/KeyboardFocus.h"
#include "ui/Views/RevealBox.h"
#include "ui/Views/SpeedGraphBlock.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using ui::Fonts::TextStyle;

namespace {

constexpr int dashboardWidth = 340;
constexpr int advancedTrayHeight = 360;

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// Draws the named symbol into the label and remembers the name, so the label can be asked what it shows.
void setSymbol(QLabel* label, const QString& name, double pointSize, const QColor& color) {
    const QImage image = ui::Symbols::image(name, pointSize, color, label->devicePixelRatioF());
    label->setPixmap(QPixmap::fromImage(image));
    label->setProperty("symbol", name);
}

QIcon symbolIcon(const QString& name, double pointSize, const QColor& color, double dpr) {
    return QIcon(QPixmap::fromImage(ui::Symbols::image(name, pointSize, color, dpr)));
}

QLabel* makeLabel(const QString& objectName, const QFont& font, QWidget* parent = nullptr) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setFont(font);
    return label;
}

QHBoxLayout* row(int spacing, QWidget* owner) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* column(int spacing, QWidget* owner) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// One line of text that ends in an ellipsis when it does not fit; text() keeps the whole text, and
// while the text is cut short the tooltip shows all of it.
class ElidingLabel final : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    void setFullText(const QString& text) {
        setText(text);
        updateToolTip();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
    }
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        updateToolTip();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            updateToolTip();
    }

private:
    QString shownText() const {
        return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
    }
    void updateToolTip() {
        const QString tip = shownText() == text() ? QString() : text();
        if (tip != toolTip())
            setToolTip(tip);
    }
};

} // namespace

// A widget on a filled rounded rectangle; a radius below 0 draws a capsule.
class MenuContent::RoundedBackground : public QWidget {
public:
    RoundedBackground(double radius, QWidget* parent = nullptr) : QWidget(parent), m_radius(radius) {}
    void setFill(const QColor& fill) {
        if (fill == m_fill)
            return;
        m_fill = fill;
        setProperty("fill", fill);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect());
        const double radius = m_radius < 0 ? area.height() / 2 : m_radius;
        QPainterPath path;
        path.addRoundedRect(area, radius, radius);
        painter.fillPath(path, m_fill);
    }

private:
    double m_radius;
    QColor m_fill = Qt::transparent;
};

// A pill of the identity row: a symbol and a label on a capsule, or the mode label alone.
class MenuContent::Pill : public RoundedBackground {
public:
    Pill(const QString& objectName, bool withSymbol, QWidget* parent) : RoundedBackground(-1, parent) {
        setObjectName(objectName);
        auto* layout = row(3, this);
        if (withSymbol) {
            layout->setContentsMargins(5, 2, 5, 2);
            m_symbol = makeLabel(QStringLiteral("pillSymbol"),
                                 ui::Fonts::style(TextStyle::caption2, ui::Fonts::semibold));
            m_symbol->setFixedWidth(11);
            m_symbol->setAlignment(Qt::AlignCenter);
            layout->addWidget(m_symbol);
        } else {
            layout->setContentsMargins(6, 2, 6, 2);
        }
        m_text =
            makeLabel(QStringLiteral("pillText"), ui::Fonts::style(TextStyle::caption2, ui::Fonts::semibold));
        layout->addWidget(m_text);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    void showMeta(const MetaPill& pill, ui::ColorScheme scheme) {
        const QColor color = ui::SystemColors::labelSecondary.resolved(scheme);
        if (m_symbol)
            setSymbol(m_symbol, pill.icon, 9, color);
        m_text->setText(pill.text);
        setTextColor(m_text, color);
        setToolTip(pill.help);
        setFill(ui::SystemColors::labelPrimary.withOpacity(pillBackgroundOpacity(scheme), scheme));
    }

    void showMode(const QString& text, ui::ColorScheme scheme) {
        m_text->setText(text);
        setTextColor(m_text, AppPalette::accent.resolved(scheme));
        setToolTip(QStringLiteral("Call-focused view"));
        setFill(ui::SystemColors::labelPrimary.withOpacity(pillBackgroundOpacity(scheme), scheme));
    }

    QString text() const { return m_text->text(); }

private:
    QLabel* m_symbol = nullptr;
    QLabel* m_text = nullptr;
};

// A line of the overview. A new identity brings the line in anew: it fades in while it settles
// from a few points lower.
class MenuContent::FadingLine : public QLabel {
public:
    FadingLine(const QString& objectName, double offset, QWidget* parent = nullptr)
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

    void present(const QString& identity, const QString& text) {
        const bool changed = identity != property("identity").toString();
        setProperty("identity", identity);
        setText(text);
        if (changed) {
            m_animation.stop();
            m_progress = 0;
            m_animation.start();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setOpacity(m_progress);
        painter.translate(0, (1.0 - m_progress) * m_offset);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextWordWrap, text());
    }

private:
    double m_offset;
    double m_progress = 1;
    QVariantAnimation m_animation;
};

// One activity row: symbol, title and the verdict at the trailing edge.
class MenuContent::StatusRow : public QWidget {
public:
    explicit StatusRow(QWidget* parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("statusRow"));
        auto* layout = row(7, this);
        layout->setContentsMargins(0, 4, 0, 4);
        m_symbol = makeLabel(QStringLiteral("statusSymbol"), ui::Fonts::system(11.5, ui::Fonts::medium));
        m_symbol->setFixedWidth(17);
        m_symbol->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_symbol);
        m_title = makeLabel(QStringLiteral("statusTitle"), ui::Fonts::style(TextStyle::callout));
        layout->addWidget(m_title, 1);
        m_verdict = new QWidget(this);
        auto* verdict = row(3, m_verdict);
        verdict->addStretch(1);
        m_word = makeLabel(QStringLiteral("verdictWord"),
                           ui::Fonts::style(TextStyle::caption2, ui::Fonts::semibold));
        m_verdictSymbol = makeLabel(QStringLiteral("verdictSymbol"), ui::Fonts::style(TextStyle::caption2));
        verdict->addWidget(m_word);
        verdict->addWidget(m_verdictSymbol);
        layout->addWidget(m_verdict);
    }

    void showStatus(const QuickActionStatus& status, ui::ColorScheme scheme) {
        const QColor tone = severityColor(status.severity, scheme);
        setSymbol(m_symbol, status.icon, 11.5, ui::SystemColors::labelSecondary.resolved(scheme));
        m_title->setText(status.title);
        QFont font = ui::Fonts::style(
            TextStyle::callout, showsVerdictWord(status.severity) ? ui::Fonts::semibold : ui::Fonts::regular);
        m_title->setFont(font);
        setTextColor(m_title, ui::SystemColors::labelPrimary.resolved(scheme));
        const bool word = showsVerdictWord(status.severity);
        m_word->setVisible(word);
        m_word->setText(word ? verdictWord(status.severity) : QString());
        setTextColor(m_word, tone);
        setSymbol(m_verdictSymbol, verdictSymbol(status.severity), 10, tone);
        m_verdict->setFixedWidth(word ? 72 : 24);
        setProperty("severity", static_cast<int>(status.severity));
    }

private:
    QLabel* m_symbol;
    QLabel* m_title;
    QWidget* m_verdict;
    QLabel* m_word;
    QLabel* m_verdictSymbol;
};

// The disclosure mark of the dock: pointing right while collapsed, down while expanded. A click
// toggles the dock like a click on its title.
class MenuContent::Chevron : public QWidget {
public:
    Chevron(QToolButton* toggle, QWidget* parent) : QWidget(parent), m_toggle(toggle) {
        setObjectName(QStringLiteral("advancedInfoChevron"));
        setFixedSize(12, 12);
        setCursor(Qt::PointingHandCursor);
    }
    void setColor(const QColor& color) {
        if (color != m_color) {
            m_color = color;
            update();
        }
    }

protected:
    void mousePressEvent(QMouseEvent*) override { m_toggle->toggle(); }
    void paintEvent(QPaintEvent*) override {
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

private:
    QToolButton* m_toggle;
    QColor m_color = Qt::gray;
};

// --- construction -----------------------------------------------------------------------------------

MenuContent::MenuContent(WiFiManager& manager, QWidget* parent) : QWidget(parent), m_manager(manager) {
    setObjectName(QStringLiteral("menuContent"));
    setFixedWidth(dashboardWidth);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 14);
    root->setSpacing(12);
    buildHeader(root);
    buildConnectionInfoBar(root);
    buildAdvancedDock(root);
    root->addStretch(1);

    observe(&m_manager);
    observe(&m_manager.qualityMonitor());
    // A control reached with Tab inside the tray scrolls into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && m_advancedTray->isAncestorOf(now))
            m_advancedTray->ensureWidgetVisible(now, 0, 4);
    });
    render();
}

MenuContent::~MenuContent() = default;

ui::ColorScheme MenuContent::colorScheme() const {
    return ui::currentColorScheme();
}

void MenuContent::buildHeader(QVBoxLayout* root) {
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("header"));
    auto* layout = row(0, m_header);
    layout->setContentsMargins(14, 10, 14, 1);

    auto* brand = new QWidget(m_header);
    auto* brandLayout = row(7, brand);
    m_appIcon = makeLabel(QStringLiteral("appIcon"), QFont(), brand);
    m_appIcon->setFixedSize(18, 18);
    m_appIcon->setAlignment(Qt::AlignCenter);
    m_title =
        makeLabel(QStringLiteral("title"), ui::Fonts::style(TextStyle::callout, ui::Fonts::semibold), brand);
    m_title->setText(QStringLiteral("Corvane"));
    brandLayout->addWidget(m_appIcon);
    brandLayout->addWidget(m_title);
    layout->addWidget(brand, 0, Qt::AlignVCenter);
    layout->addStretch(1);

    const auto makeButton = [this](const QString& objectName, const QString& name) {
        auto* button = new ui::FocusRingButton(m_header);
        button->setObjectName(objectName);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setIconSize(QSize(14, 14));
        button->setToolTip(name);
        button->setAccessibleName(name);
        return button;
    };
    m_runAgainButton = makeButton(QStringLiteral("runAgainButton"), QStringLiteral("Run again"));
    m_settingsButton = makeButton(QStringLiteral("settingsButton"), QStringLiteral("Settings"));
    connect(m_runAgainButton, &QToolButton::clicked, this, [this] { runAgain(); });
    connect(m_settingsButton, &QToolButton::clicked, this, [this] { openSettings(); });
    layout->addWidget(m_runAgainButton, 0, Qt::AlignVCenter);
    layout->addWidget(m_settingsButton, 0, Qt::AlignVCenter);
    root->addWidget(m_header);
}

void MenuContent::buildConnectionInfoBar(QVBoxLayout* root) {
    m_connectionInfoBar = new QWidget(this);
    m_connectionInfoBar->setObjectName(QStringLiteral("connectionInfoBar"));
    // The gaps between the blocks open and close with the blocks that come and go.
    auto* bar = column(0, m_connectionInfoBar);
    bar->setContentsMargins(12, 0, 12, 0);

    // Identity block: the identity row, then the overview row.
    auto* identity = new QWidget(m_connectionInfoBar);
    auto* identityLayout = column(0, identity);

    m_identityRow = new RoundedBackground(8, identity);
    m_identityRow->setObjectName(QStringLiteral("identityRow"));
    auto* idRow = row(7, m_identityRow);
    idRow->setContentsMargins(9, 6, 9, 6);
    m_badge = makeLabel(QStringLiteral("badge"), QFont(), m_identityRow);
    m_badge->setFixedSize(20, 20);
    m_networkName = new ElidingLabel(m_identityRow);
    m_networkName->setObjectName(QStringLiteral("networkName"));
    m_networkName->setFont(ui::Fonts::style(TextStyle::callout, ui::Fonts::semibold));
    m_networkName->setTextFormat(Qt::PlainText);
    m_networkName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    idRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    idRow->addWidget(m_networkName, 1, Qt::AlignVCenter);
    idRow->addSpacing(8);
    auto* pills = new QWidget(m_identityRow);
    auto* pillsLayout = row(5, pills);
    m_bandPill = new Pill(QStringLiteral("bandPill"), true, pills);
    m_securityPill = new Pill(QStringLiteral("securityPill"), true, pills);
    m_modePill = new Pill(QStringLiteral("modePill"), false, pills);
    m_pathPill = new Pill(QStringLiteral("pathPill"), true, pills);
    for (Pill* pill : {m_bandPill, m_securityPill, m_modePill, m_pathPill})
        pillsLayout->addWidget(pill, 0, Qt::AlignVCenter);
    idRow->addWidget(pills, 0, Qt::AlignVCenter);
    identityLayout->addWidget(m_identityRow);

    m_overviewRow = new QWidget(identity);
    m_overviewRow->setObjectName(QStringLiteral("overviewRow"));
    auto* overview = row(8, m_overviewRow);
    m_heroSymbol =
        makeLabel(QStringLiteral("heroSymbol"), ui::Fonts::system(15, ui::Fonts::semibold), m_overviewRow);
    m_heroSymbol->setFixedWidth(20);
    m_heroSymbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_heroSymbol->setContentsMargins(0, 2, 0, 0);
    overview->addWidget(m_heroSymbol, 0, Qt::AlignTop);
    auto* lines = new QWidget(m_overviewRow);
    auto* linesLayout = column(1, lines);
    m_primaryLine = new FadingLine(QStringLiteral("overviewPrimary"), 3, lines);
    m_primaryLine->setFont(ui::Fonts::style(TextStyle::headline));
    m_secondaryLine = new FadingLine(QStringLiteral("overviewSecondary"), 2, lines);
    m_secondaryLine->setFont(ui::Fonts::style(TextStyle::caption));
    m_secondaryLine->setContentsMargins(0, 0, 8, 0);
    linesLayout->addWidget(m_primaryLine);
    linesLayout->addWidget(m_secondaryLine);
    overview->addWidget(lines, 1);
    m_overviewBox = new RevealBox(m_overviewRow, 10, identity);
    identityLayout->addWidget(m_overviewBox);
    bar->addWidget(identity);

    m_graphGap = new QSpacerItem(0, 14, QSizePolicy::Minimum, QSizePolicy::Fixed);
    bar->addSpacerItem(m_graphGap);
    m_graphBlock = new SpeedGraphBlock(m_manager.qualityMonitor(), m_connectionInfoBar);
    m_graphBlock->setObjectName(QStringLiteral("graphBlock"));
    bar->addWidget(m_graphBlock);

    buildActivityCard(bar);
    root->addWidget(m_connectionInfoBar);
}

void MenuContent::buildActivityCard(QVBoxLayout* parent) {
    m_activityCard = new QWidget(m_connectionInfoBar);
    m_activityCard->setObjectName(QStringLiteral("activityCard"));
    auto* card = column(6, m_activityCard);

    m_callReadiness = makeLabel(QStringLiteral("callReadiness"),
                                ui::Fonts::style(TextStyle::caption, ui::Fonts::semibold), m_activityCard);
    m_callReadiness->setText(QStringLiteral("Call readiness"));
    card->addWidget(m_callReadiness);

    m_callOverview = new QWidget(m_activityCard);
    m_callOverview->setObjectName(QStringLiteral("callOverview"));
    auto* overview = row(9, m_callOverview);
    overview->setContentsMargins(0, 0, 0, 4);
    m_callOverviewSymbol =
        makeLabel(QStringLiteral("callOverviewSymbol"), ui::Fonts::style(TextStyle::body), m_callOverview);
    m_callOverviewSymbol->setFixedWidth(20);
    m_callOverviewSymbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    overview->addWidget(m_callOverviewSymbol, 0, Qt::AlignTop);
    auto* text = new QWidget(m_callOverview);
    auto* textLayout = column(3, text);
    m_callOverviewTitle = makeLabel(QStringLiteral("callOverviewTitle"),
                                    ui::Fonts::style(TextStyle::callout, ui::Fonts::semibold), text);
    m_callOverviewTitle->setText(QStringLiteral("Call overview"));
    m_callOverviewSentence =
        makeLabel(QStringLiteral("callOverviewSentence"), ui::Fonts::style(TextStyle::caption), text);
    m_callOverviewSentence->setWordWrap(true);
    textLayout->addWidget(m_callOverviewTitle);
    textLayout->addWidget(m_callOverviewSentence);
    overview->addWidget(text, 1);
    card->addWidget(m_callOverview);

    auto* group = new QWidget(m_activityCard);
    group->setObjectName(QStringLiteral("practicalRows"));
    auto* groupLayout = column(12, group);
    for (int i = 0; i < 2; ++i) {
        SectionWidgets& section = m_sections[i];
        section.box = new QWidget(group);
        section.box->setObjectName(QStringLiteral("statusSection%1").arg(i));
        auto* sectionLayout = column(0, section.box);
        section.title = makeLabel(QStringLiteral("sectionTitle"),
                                  ui::Fonts::style(TextStyle::caption2, ui::Fonts::semibold), section.box);
        section.title->setContentsMargins(0, 0, 0, 1);
        sectionLayout->addWidget(section.title);
        for (int r = 0; r < 5; ++r) {
            auto* statusRow = new StatusRow(section.box);
            section.rows.push_back(statusRow);
            sectionLayout->addWidget(statusRow);
        }
        groupLayout->addWidget(section.box);
    }
    card->addWidget(group);
    // It fades in and out.
    m_activityCardBox = new RevealBox(m_activityCard, 14, m_connectionInfoBar);
    m_activityCardBox->setShown(false, false);
    parent->addWidget(m_activityCardBox);
}

void MenuContent::buildAdvancedDock(QVBoxLayout* root) {
    m_advancedDock = new QWidget(this);
    m_advancedDock->setObjectName(QStringLiteral("advancedDock"));
    auto* dock = column(0, m_advancedDock);
    dock->setContentsMargins(12, 0, 12, 0);

    m_advancedToggle = new ui::FocusRingButton(m_advancedDock);
    m_advancedToggle->setObjectName(QStringLiteral("advancedInfoToggle"));
    m_advancedToggle->setText(QStringLiteral("Advanced info"));
    m_advancedToggle->setCheckable(true);
    m_advancedToggle->setAutoRaise(true);
    m_advancedToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_advancedToggle->setFont(ui::Fonts::style(TextStyle::caption, ui::Fonts::semibold));
    m_advancedToggle->setIconSize(QSize(11, 11));
    m_advancedToggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_advancedToggle->setStyleSheet(
        QStringLiteral("QToolButton { text-align: left; padding: 0px; border: none; }"));
    m_advancedToggle->setAccessibleName(QStringLiteral("Advanced info"));
    connect(m_advancedToggle, &QToolButton::toggled, this,
            [this](bool expanded) { setShowAdvancedTray(expanded); });
    auto* disclosure = new QWidget(m_advancedDock);
    auto* disclosureLayout = row(4, disclosure);
    disclosureLayout->addWidget(m_advancedToggle, 1);
    m_advancedChevron = new Chevron(m_advancedToggle, disclosure);
    disclosureLayout->addWidget(m_advancedChevron, 0, Qt::AlignVCenter);
    dock->addWidget(disclosure);

    m_advancedTray = new QScrollArea(m_advancedDock);
    m_advancedTray->setObjectName(QStringLiteral("advancedTray"));
    m_advancedTray->setFixedHeight(advancedTrayHeight);
    m_advancedTray->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_advancedTray->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_advancedTray->setFrameShape(QFrame::NoFrame);
    m_advancedTray->setWidgetResizable(true);
    m_advancedTray->setAutoFillBackground(false);
    m_advancedTray->viewport()->setAutoFillBackground(false);
    m_advancedTray->setContentsMargins(0, 0, 0, 0);
    // Tab goes to the controls inside, not to the scroll area itself.
    m_advancedTray->setFocusPolicy(Qt::NoFocus);

    m_trayContent = new QWidget;
    m_trayContent->setObjectName(QStringLiteral("detailsExpandedSection"));
    m_trayContent->setAutoFillBackground(false);
    auto* details = column(7, m_trayContent);
    m_trayContent->setFont(ui::Fonts::system(10, ui::Fonts::medium));

    auto* breakdownColumn = new QWidget(m_trayContent);
    auto* breakdownLayout = column(8, breakdownColumn);
    breakdownLayout->setContentsMargins(0, 2, 0, 0);
    m_breakdown = new ConnectionBreakdownView(breakdownColumn);
    m_breakdown->setObjectName(QStringLiteral("connectionBreakdown"));
    breakdownLayout->addWidget(m_breakdown);
    details->addWidget(breakdownColumn);

    auto* copyRow = new QWidget(m_trayContent);
    auto* copyLayout = row(6, copyRow);
    copyLayout->setContentsMargins(0, 4, 0, 0);
    m_copyButton = new ui::FocusRingButton(copyRow);
    m_copyButton->setObjectName(QStringLiteral("copyDiagnosticsButton"));
    m_copyButton->setText(QStringLiteral("Copy diagnostics"));
    m_copyButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_copyButton->setAutoRaise(true);
    m_copyButton->setFont(ui::Fonts::system(10, ui::Fonts::medium));
    m_copyButton->setIconSize(QSize(10, 10));
    m_copyButton->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; border: none; }"));
    m_copyButton->setAccessibleName(QStringLiteral("Copy diagnostics"));
    connect(m_copyButton, &QToolButton::clicked, this, [this] { copyDiagnosticsToClipboard(); });
    m_copiedMark = makeLabel(QStringLiteral("copiedMark"), ui::Fonts::system(9), copyRow);
    m_copiedMark->setText(QStringLiteral("Copied"));
    m_copiedMark->setVisible(m_didCopyDiagnostics);
    copyLayout->addWidget(m_copyButton);
    copyLayout->addWidget(m_copiedMark);
    copyLayout->addStretch(1);
    details->addWidget(copyRow);
    details->addStretch(1);

    m_advancedTray->setWidget(m_trayContent);
    // The scroll area fills its content by default; the tray stays clear.
    m_trayContent->setAutoFillBackground(false);
    m_advancedTray->setVisible(false);
    auto* trayPadding = new QWidget(m_advancedDock);
    auto* trayLayout = column(0, trayPadding);
    trayLayout->setContentsMargins(0, 6, 0, 0);
    trayLayout->addWidget(m_advancedTray);
    trayPadding->setObjectName(QStringLiteral("advancedTrayPanel"));
    trayPadding->setVisible(false);
    dock->addWidget(trayPadding);
    root->addWidget(m_advancedDock);
}

// --- state ------------------------------------------------------------------------------------------

void MenuContent::setDidCopyDiagnostics(bool copied) {
    m_didCopyDiagnostics = copied;
    if (m_copiedMark)
        m_copiedMark->setVisible(copied);
}

void MenuContent::setShowAdvancedTray(bool expanded) {
    if (expanded == m_showAdvancedTray)
        return;
    m_showAdvancedTray = expanded;
    ProductAnalytics::trackAdvancedInfoToggled(expanded, &m_manager);
    if (m_advancedToggle && m_advancedToggle->isChecked() != expanded) {
        const QSignalBlocker block(m_advancedToggle);
        m_advancedToggle->setChecked(expanded);
    }
    render();
}

const QStringList& MenuContent::meetingApplicationBundleIdentifiers() {
    static const QStringList identifiers{
        QStringLiteral("us.zoom.xos"),
        QStringLiteral("com.microsoft.teams"),
        QStringLiteral("com.microsoft.teams2"),
        QStringLiteral("com.apple.FaceTime"),
        QStringLiteral("com.cisco.webexmeetingsapp"),
        QStringLiteral("com.cisco.webex"),
        QStringLiteral("com.google.meetings"),
    };
    return identifiers;
}

std::optional<QString> MenuContent::meetingAppName(const std::optional<QString>& frontmostBundleIdentifier) {
    if (!frontmostBundleIdentifier)
        return std::nullopt;
    if (!meetingApplicationBundleIdentifiers().contains(*frontmostBundleIdentifier, Qt::CaseSensitive))
        return std::nullopt;
    return frontmostBundleIdentifier;
}

std::optional<QString> MenuContent::detectedMeetingAppName() const {
    const auto& workspace = platform::currentDesktop().workspace;
    if (!workspace)
        return std::nullopt;
    return meetingAppName(workspace->frontmostApplicationBundleIdentifier());
}

MenuContent::Visibility MenuContent::visibility(const VisibilityInputs& in) {
    Visibility v;
    const double score = std::clamp(in.reliabilityScore / 10.0, 0.0, 10.0);
    v.runAgainButton = in.hasFreshResult && !in.isRunning;
    v.overviewRow = in.hasFreshResult || (in.isRunning && in.successfulRuns >= 1 && score > 0);
    v.graphBlock = in.hasNetwork;
    v.activityCard = in.hasFreshResult;
    v.advancedDock = in.hasFreshResult;
    v.bandAndSecurityPills = in.hasNetwork;
    v.modePill = in.hasNetwork && in.meetingMode;
    v.pathPill = !in.hasNetwork;
    return v;
}

MenuContent::MetaPill MenuContent::bandPill(Network::Band band) {
    switch (band) {
    case Network::Band::twoPointFourGHz:
        return {QStringLiteral("dot.radiowaves.left.and.right"), QStringLiteral("2.4"),
                QStringLiteral("2.4 GHz")};
    case Network::Band::fiveGHz:
        return {QStringLiteral("bolt.fill"), QStringLiteral("5"), QStringLiteral("5 GHz")};
    case Network::Band::sixGHz:
        return {QStringLiteral("6.circle.fill"), QStringLiteral("6"), QStringLiteral("6 GHz")};
    }
    return {};
}

MenuContent::MetaPill MenuContent::securityPill(Network::SecurityType security) {
    using S = Network::SecurityType;
    switch (security) {
    case S::open:
        return {QStringLiteral("lock.open.fill"), QStringLiteral("Open"), QStringLiteral("Open")};
    case S::wep:
        return {QStringLiteral("lock.shield.fill"), QStringLiteral("WEP"), QStringLiteral("WEP")};
    case S::wpa:
        return {QStringLiteral("lock.shield.fill"), QStringLiteral("WPA"), QStringLiteral("WPA")};
    case S::wpa2:
        return {QStringLiteral("lock.shield.fill"), QStringLiteral("WPA2"), QStringLiteral("WPA2")};
    case S::wpa3:
        return {QStringLiteral("lock.shield.fill"), QStringLiteral("WPA3"), QStringLiteral("WPA3")};
    case S::enterprise:
        return {QStringLiteral("building.2.fill"), QStringLiteral("Ent"), QStringLiteral("Enterprise")};
    case S::unknown:
        return {QStringLiteral("questionmark.circle.fill"), QStringLiteral("?"), QStringLiteral("Unknown")};
    }
    return {};
}

MenuContent::MetaPill MenuContent::pathPill() {
    return {QStringLiteral("point.3.connected.trianglepath.dotted"), QStringLiteral("Path"),
            QStringLiteral("Active internet path")};
}

double MenuContent::identityRowBackgroundOpacity(ui::ColorScheme scheme) {
    return scheme == ui::ColorScheme::dark ? 0.075 : 0.05;
}

double MenuContent::pillBackgroundOpacity(ui::ColorScheme scheme) {
    return scheme == ui::ColorScheme::dark ? 0.09 : 0.06;
}

QColor MenuContent::mutedTextColor(ui::ColorScheme scheme) {
    if (scheme == ui::ColorScheme::dark)
        return AppPalette::textMuted.resolved(scheme);
    QColor black(Qt::black);
    black.setAlphaF(0.62f);
    return black;
}

QImage MenuContent::menuHeaderAppIcon() {
    QImage image(QStringLiteral(":/AppIcon"));
    if (!image.isNull())
        return image;
    const QString location = platform::current().bundle ? platform::current().bundle->location() : QString();
    if (location.isEmpty())
        return {};
    const QFileInfo bundle(location);
    const QString folder = bundle.isDir() ? bundle.absoluteFilePath() : bundle.absolutePath();
    const QString icns = folder + QStringLiteral("/AppIcon.icns");
    if (!QFileInfo::exists(icns))
        return {};
    QImageReader reader(icns);
    return reader.read();
}

// --- actions ----------------------------------------------------------------------------------------

void MenuContent::runAgain() {
    NetworkQualityMonitor& monitor = m_manager.qualityMonitor();
    // A check that started since the last render has already taken over.
    if (monitor.isRunning())
        return;
    monitor.start(NetworkQualityMonitor::RunTrigger::manual, 0);
}

void MenuContent::openSettings() {
    ProductAnalytics::trackSettingsOpened(QStringLiteral("popover_header"), &m_manager);
    if (const auto& application = platform::currentDesktop().application)
        application->activateIgnoringOtherApps();
    SettingsWindowCoordinator::shared().show();
}

// --- observation ------------------------------------------------------------------------------------

void MenuContent::observe(QObject* source) {
    const QMetaObject* meta = source->metaObject();
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("scheduleRender()"));
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.hasNotifySignal())
            connect(source, property.notifySignal(), this, slot);
    }
}

void MenuContent::scheduleRender() {
    if (m_renderPending)
        return;
    m_renderPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_renderPending = false;
            render();
        },
        Qt::QueuedConnection);
}

void MenuContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    render();
}

void MenuContent::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Every opening shows the dock collapsed, with no control focused yet.
    if (QWidget* focused = focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    setShowAdvancedTray(false);
}

void MenuContent::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The appearance switched between light and dark.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        scheduleRender();
}

void MenuContent::setDrawsBackground(bool draws) {
    if (draws == m_drawsBackground)
        return;
    m_drawsBackground = draws;
    update();
}

void MenuContent::paintEvent(QPaintEvent*) {
    if (!m_drawsBackground)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), ui::SystemColors::windowBackground.resolved(colorScheme()));
}

// --- rendering --------------------------------------------------------------------------------------

void MenuContent::render() {
    const NetworkQualityMonitor& monitor = m_manager.qualityMonitor();
    const ui::ColorScheme scheme = colorScheme();
    const bool meetingMode = detectedMeetingAppName().has_value();

    VisibilityInputs inputs;
    inputs.hasNetwork = m_manager.currentNetwork().has_value();
    inputs.isRunning = monitor.isRunning();
    inputs.hasFreshResult = monitor.hasFreshTestResults();
    inputs.successfulRuns = monitor.successfulRuns();
    inputs.reliabilityScore = monitor.reliabilityScore();
    inputs.meetingMode = meetingMode;
    const Visibility visible = visibility(inputs);

    renderHeader(visible, scheme);
    renderIdentityRow(visible, scheme);
    renderOverview(visible, meetingMode, scheme);
    m_graphBlock->setVisible(visible.graphBlock);
    m_graphGap->changeSize(0, visible.graphBlock ? 14 : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_connectionInfoBar->layout()->invalidate();
    if (visible.graphBlock)
        m_graphBlock->render(inputs.isRunning, monitor.runProgress(), scheme);
    renderActivityCard(visible, meetingMode, scheme);
    renderAdvancedDock(visible, scheme);
}

void MenuContent::renderHeader(const Visibility& visible, ui::ColorScheme scheme) {
    const QImage icon = menuHeaderAppIcon();
    const double dpr = devicePixelRatioF();
    if (!icon.isNull()) {
        const int side = qRound(18 * dpr);
        QImage scaled = icon.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage clipped(scaled.size(), QImage::Format_ARGB32_Premultiplied);
        clipped.fill(Qt::transparent);
        {
            QPainter painter(&clipped);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(0, 0, side, side), 4 * dpr, 4 * dpr);
            painter.setClipPath(path);
            painter.drawImage(0, 0, scaled);
        }
        clipped.setDevicePixelRatio(dpr);
        m_appIcon->setPixmap(QPixmap::fromImage(clipped));
        m_appIcon->setProperty("symbol", QVariant());
    } else {
        setSymbol(m_appIcon, QStringLiteral("dot.radiowaves.left.and.right"), 14,
                  ui::SystemColors::labelPrimary.resolved(scheme));
    }
    setTextColor(m_title, ui::SystemColors::labelPrimary.resolved(scheme));

    const QColor buttonColor = ui::SystemColors::labelSecondary.resolved(scheme);
    m_runAgainButton->setIcon(symbolIcon(QStringLiteral("arrow.clockwise"), 14, buttonColor, dpr));
    m_settingsButton->setIcon(symbolIcon(QStringLiteral("gearshape"), 14, buttonColor, dpr));
    m_runAgainButton->setVisible(visible.runAgainButton);
}

void MenuContent::renderIdentityRow(const Visibility& visible, ui::ColorScheme scheme) {
    const std::optional<Network>& network = m_manager.currentNetwork();
    m_identityRow->setFill(
        ui::SystemColors::labelPrimary.withOpacity(identityRowBackgroundOpacity(scheme), scheme));

    // The badge: a white symbol on an accent circle.
    const double dpr = devicePixelRatioF();
    const QString badgeSymbol = network ? QStringLiteral("wifi") : QStringLiteral("network");
    QImage badge(qRound(20 * dpr), qRound(20 * dpr), QImage::Format_ARGB32_Premultiplied);
    badge.fill(Qt::transparent);
    badge.setDevicePixelRatio(dpr);
    {
        QPainter painter(&badge);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppPalette::accent.resolved(scheme));
        painter.drawEllipse(QRectF(0, 0, 20, 20));
        const QImage glyph = ui::Symbols::image(badgeSymbol, 10, Qt::white, dpr);
        painter.drawImage(QPointF(5, 5), glyph);
    }
    m_badge->setPixmap(QPixmap::fromImage(badge));
    m_badge->setProperty("symbol", badgeSymbol);

    static_cast<ElidingLabel*>(m_networkName)
        ->setFullText(network ? network->ssid : QStringLiteral("Current Connection"));
    setTextColor(m_networkName, ui::SystemColors::labelPrimary.resolved(scheme));

    m_bandPill->setVisible(visible.bandAndSecurityPills);
    m_securityPill->setVisible(visible.bandAndSecurityPills);
    m_modePill->setVisible(visible.modePill);
    m_pathPill->setVisible(visible.pathPill);
    if (network) {
        m_bandPill->showMeta(bandPill(network->band()), scheme);
        m_securityPill->showMeta(securityPill(network->security), scheme);
    }
    if (visible.modePill)
        m_modePill->showMode(QStringLiteral("Meeting mode"), scheme);
    if (visible.pathPill)
        m_pathPill->showMeta(pathPill(), scheme);
}

void MenuContent::renderOverview(const Visibility& visible, bool meetingMode, ui::ColorScheme scheme) {
    // Sections come and go without squeezing what they hold (the block's spring).
    m_overviewBox->setShown(visible.overviewRow, isVisible());
    if (!visible.overviewRow)
        return;
    const NetworkQualityMonitor& monitor = m_manager.qualityMonitor();
    const OverviewInputs inputs =
        overviewInputs(monitor, m_manager.currentDiagnosis(), monitor.isRunning(), true, meetingMode);
    const Severity hero = heroSeverity(inputs.figures, meetingMode);
    setSymbol(m_heroSymbol, heroSymbol(hero), 15, severityColor(hero, scheme));
    m_heroSymbol->setProperty("severity", static_cast<int>(hero));

    setTextColor(m_primaryLine, ui::SystemColors::labelPrimary.resolved(scheme));
    setTextColor(m_secondaryLine, mutedTextColor(scheme));
    m_primaryLine->present(primaryLineIdentity(inputs.reliabilityScore), reliabilityPrimarySentence(inputs));
    m_secondaryLine->present(secondaryLineIdentity(inputs.reliabilityScore),
                             reliabilitySecondarySentence(inputs));
}

void MenuContent::renderActivityCard(const Visibility& visible, bool meetingMode, ui::ColorScheme scheme) {
    m_activityCardBox->setShown(visible.activityCard, isVisible());
    if (!visible.activityCard)
        return;

    const VerdictFigures figures =
        VerdictFigures::from(m_manager.currentDiagnosis(), m_manager.qualityMonitor());
    const QColor secondary = ui::SystemColors::labelSecondary.resolved(scheme);

    m_callReadiness->setVisible(meetingMode);
    m_callOverview->setVisible(meetingMode);
    if (meetingMode) {
        setTextColor(m_callReadiness, secondary);
        const Severity talking = outcomeSeverity(OutcomeRowKind::talking, figures);
        setSymbol(m_callOverviewSymbol, QStringLiteral("phone.bubble.left.fill"), 14,
                  severityColor(talking, scheme));
        setTextColor(m_callOverviewTitle, ui::SystemColors::labelPrimary.resolved(scheme));
        setTextColor(m_callOverviewSentence, secondary);
        m_callOverviewSentence->setText(meetingOverviewSentence(figures));
    }

    const std::vector<StatusSection> sections = practicalRowsGroup(practicalStatuses(figures, meetingMode));
    for (std::size_t i = 0; i < 2; ++i) {
        SectionWidgets& widgets = m_sections[i];
        const bool shown = i < sections.size();
        widgets.box->setVisible(shown);
        if (!shown)
            continue;
        const StatusSection& section = sections[i];
        widgets.title->setText(section.title);
        setTextColor(widgets.title, ui::SystemColors::labelTertiary.resolved(scheme));
        for (std::size_t r = 0; r < widgets.rows.size(); ++r) {
            StatusRow* statusRow = widgets.rows[r];
            const bool used = r < section.statuses.size();
            statusRow->setVisible(used);
            if (used)
                statusRow->showStatus(section.statuses[r], scheme);
        }
    }
}

void MenuContent::renderAdvancedDock(const Visibility& visible, ui::ColorScheme scheme) {
    m_advancedDock->setVisible(visible.advancedDock);
    if (!visible.advancedDock)
        return;
    const QColor secondary = ui::SystemColors::labelSecondary.resolved(scheme);
    setTextColor(m_advancedToggle, secondary);
    m_advancedChevron->setColor(secondary);
    m_advancedChevron->update();
    m_advancedToggle->setIcon(symbolIcon(QStringLiteral("info.circle"), 11, secondary, devicePixelRatioF()));
    if (m_advancedToggle->isChecked() != m_showAdvancedTray) {
        const QSignalBlocker block(m_advancedToggle);
        m_advancedToggle->setChecked(m_showAdvancedTray);
    }
    QWidget* panel = m_advancedTray->parentWidget();
    panel->setVisible(m_showAdvancedTray);
    m_advancedTray->setVisible(m_showAdvancedTray);
    if (!m_showAdvancedTray)
        return;
    setTextColor(m_trayContent, mutedTextColor(scheme));
    m_breakdown->render(m_manager, m_manager.currentDiagnosis(), scheme);
    setTextColor(m_copyButton, secondary);
    m_copyButton->setIcon(symbolIcon(QStringLiteral("doc.on.doc"), 10, secondary, devicePixelRatioF()));
    setTextColor(m_copiedMark, ui::SystemColors::labelTertiary.resolved(scheme));
    m_copiedMark->setVisible(m_didCopyDiagnostics);
}
