#include "ui/Views/Widgets/ConnectionBreakdownView.h"

#include "ui/Symbols.h"
#include "ui/Views/MetricExplanations.h"
#include "ui/Views/Widgets/MetricInfoPopoverButton.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QtMath>
#include <algorithm>

namespace {

constexpr int cardSpacing = 8;
constexpr int cardHeaderSpacing = 2;
constexpr int rowSpacing = 5;
constexpr double cornerRadius = 10;

double byScheme(ui::ColorScheme scheme, double light, double dark) {
    return scheme == ui::ColorScheme::dark ? dark : light;
}

QColor white(double opacity) {
    QColor c(Qt::white);
    c.setAlphaF(float(opacity));
    return c;
}

QColor black(double opacity) {
    QColor c(Qt::black);
    c.setAlphaF(float(opacity));
    return c;
}

void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QPixmap symbolPixmap(const QString& name, double pointSize, const QColor& color, double dpr) {
    return QPixmap::fromImage(ui::Symbols::image(name, pointSize, color, dpr));
}

// Blurs the alpha of a premultiplied image: three box passes each way come close to a Gaussian.
void blurAlpha(QImage& image, int radius) {
    if (radius <= 0)
        return;
    const int w = image.width();
    const int h = image.height();
    std::vector<int> line(std::size_t(std::max(w, h)));
    const auto pass = [&](int count, int length, auto&& at) {
        for (int c = 0; c < count; ++c) {
            for (int i = 0; i < length; ++i)
                line[std::size_t(i)] = at(c, i);
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += line[std::size_t(std::clamp(i, 0, length - 1))];
            for (int i = 0; i < length; ++i) {
                at(c, i) = sum / (2 * radius + 1);
                sum += line[std::size_t(std::clamp(i + radius + 1, 0, length - 1))] -
                       line[std::size_t(std::clamp(i - radius, 0, length - 1))];
            }
        }
    };
    std::vector<int> alpha(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            alpha[std::size_t(y) * std::size_t(w) + std::size_t(x)] = qAlpha(image.pixel(x, y));
    const auto rowAt = [&](int y, int x) -> int& {
        return alpha[std::size_t(y) * std::size_t(w) + std::size_t(x)];
    };
    const auto columnAt = [&](int x, int y) -> int& {
        return alpha[std::size_t(y) * std::size_t(w) + std::size_t(x)];
    };
    for (int i = 0; i < 3; ++i) {
        pass(h, w, rowAt);
        pass(w, h, columnAt);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(0, 0, 0, alpha[std::size_t(y) * std::size_t(w) + std::size_t(x)]));
}

// A soft shadow of the rounded rectangle, blurred over `blurRadius` and moved by `offset`.
void paintShadow(QPainter& painter, const QRectF& rect, const QColor& color, double blurRadius,
                 QPointF offset) {
    if (color.alphaF() <= 0 || rect.isEmpty())
        return;
    const int pad = qCeil(blurRadius) + 1;
    // Cards keep their size between most renders, so each blurred shadow is made once.
    static QHash<QString, QImage> cache;
    const QString key = QStringLiteral("%1x%2:%3:%4")
                            .arg(rect.width())
                            .arg(rect.height())
                            .arg(color.rgba(), 0, 16)
                            .arg(blurRadius);
    QImage tinted = cache.value(key);
    if (tinted.isNull()) {
        QImage mask(rect.size().toSize() + QSize(2 * pad, 2 * pad), QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        {
            QPainter shape(&mask);
            shape.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(pad, pad, rect.width(), rect.height()), cornerRadius, cornerRadius);
            shape.fillPath(path, Qt::black);
        }
        // A blur radius is about two standard deviations; three box passes of this radius match one.
        blurAlpha(mask, qMax(1, qRound(blurRadius / 2 * 0.9)));
        tinted = QImage(mask.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(color);
        {
            QPainter compose(&tinted);
            compose.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            compose.drawImage(0, 0, mask);
        }
        if (cache.size() > 24)
            cache.clear();
        cache.insert(key, tinted);
    }
    painter.drawImage(rect.topLeft() + offset - QPointF(pad, pad), tinted);
}

} // namespace

ConnectionBreakdownView::ConnectionBreakdownView(QWidget* parent)
    : QWidget(parent), m_scheme(ui::currentColorScheme()) {
    setObjectName(QStringLiteral("connectionBreakdown"));
    build(breakdown::connectionBreakdownCards(breakdown::BreakdownInputs{}));
}

ConnectionBreakdownView::~ConnectionBreakdownView() = default;

void ConnectionBreakdownView::build(const std::vector<breakdown::BreakdownCardModel>& cards) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(cardSpacing);

    for (const auto& model : cards) {
        Card card;
        card.widget = new QWidget(this);
        card.widget->setObjectName(QStringLiteral("breakdownCard:") + model.title);
        auto* cardLayout = new QVBoxLayout(card.widget);
        cardLayout->setContentsMargins(9, 8, 9, 8);
        cardLayout->setSpacing(cardHeaderSpacing);

        auto* header = new QWidget(card.widget);
        auto* headerLayout = new QHBoxLayout(header);
        headerLayout->setContentsMargins(3, 0, 3, 0);
        headerLayout->setSpacing(4);
        card.headerIcon = new QLabel(header);
        card.headerIcon->setProperty("symbol", model.icon);
        card.headerTitle = new QLabel(model.title, header);
        card.headerTitle->setObjectName(QStringLiteral("breakdownCardTitle"));
        card.headerTitle->setTextFormat(Qt::PlainText);
        card.headerTitle->setFont(ui::Fonts::system(10, ui::Fonts::semibold));
        headerLayout->addWidget(card.headerIcon);
        headerLayout->addWidget(card.headerTitle);
        headerLayout->addStretch(1);
        cardLayout->addWidget(header);

        auto* content = new QWidget(card.widget);
        auto* contentLayout = new QVBoxLayout(content);
        contentLayout->setContentsMargins(0, 0, 0, 0);
        contentLayout->setSpacing(rowSpacing);
        for (const auto& rowModel : model.rows) {
            auto* rowWidget = new QWidget(content);
            rowWidget->setObjectName(QStringLiteral("metricRow:") + rowModel.title);
            auto* rowLayout = new QHBoxLayout(rowWidget);
            rowLayout->setContentsMargins(0, 1, 0, 1);
            rowLayout->setSpacing(6);

            Row row;
            row.icon = new QLabel(rowWidget);
            row.icon->setFixedWidth(11);
            row.icon->setAlignment(Qt::AlignCenter);
            row.title = new QLabel(rowModel.title, rowWidget);
            row.title->setObjectName(QStringLiteral("metricTitle"));
            row.title->setTextFormat(Qt::PlainText);
            row.title->setFont(ui::Fonts::system(10, ui::Fonts::medium));
            rowLayout->addWidget(row.icon, 0, Qt::AlignVCenter);
            rowLayout->addWidget(row.title, 0, Qt::AlignVCenter);
            if (auto info = explanations::metricInfo(rowModel.title)) {
                row.info = new MetricInfoPopoverButton(*info, rowWidget);
                rowLayout->addWidget(row.info, 0, Qt::AlignVCenter);
            }
            row.value = new QLabel(rowWidget);
            row.value->setObjectName(QStringLiteral("metricValue"));
            row.value->setTextFormat(Qt::PlainText);
            row.value->setFont(ui::Fonts::monospaced(10, ui::Fonts::semibold));
            row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            row.value->setWordWrap(true);
            // The value takes the room left after the title, so it wraps only when it must.
            row.value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            rowLayout->addWidget(row.value, 1, Qt::AlignVCenter);
            contentLayout->addWidget(rowWidget);
            card.rows.push_back(row);
        }
        cardLayout->addWidget(content);
        column->addWidget(card.widget);
        m_cards.push_back(card);
    }
    // Cards keep their natural height; spare room stays below them.
    column->addStretch(1);
    m_shown = cards;
    applyScheme();
    for (std::size_t c = 0; c < m_cards.size(); ++c)
        for (std::size_t r = 0; r < m_cards[c].rows.size(); ++r)
            applyRow(m_cards[c].rows[r], cards[c].rows[r]);
}

void ConnectionBreakdownView::render(const WiFiManager& manager, const ConnectionDiagnosis& diagnosis,
                                     ui::ColorScheme scheme) {
    render(breakdown::connectionBreakdownCards(manager, diagnosis), scheme);
}

void ConnectionBreakdownView::render(const std::vector<breakdown::BreakdownCardModel>& cards,
                                     ui::ColorScheme scheme) {
    const bool schemeChanged = scheme != m_scheme;
    m_scheme = scheme;
    if (schemeChanged)
        applyScheme();
    // The card and row structure is fixed; only texts and tones change.
    for (std::size_t c = 0; c < m_cards.size() && c < cards.size(); ++c) {
        const auto& rows = cards[c].rows;
        for (std::size_t r = 0; r < m_cards[c].rows.size() && r < rows.size(); ++r)
            if (schemeChanged || !(rows[r] == m_shown[c].rows[r]))
                applyRow(m_cards[c].rows[r], rows[r]);
    }
    m_shown = cards;
    if (schemeChanged)
        update();
}

void ConnectionBreakdownView::applyScheme() {
    const QColor secondary = ui::SystemColors::labelSecondary.resolved(m_scheme);
    for (std::size_t c = 0; c < m_cards.size(); ++c) {
        Card& card = m_cards[c];
        setTextColor(card.headerTitle, secondary);
        card.headerIcon->setPixmap(
            symbolPixmap(card.headerIcon->property("symbol").toString(), 10, secondary, devicePixelRatioF()));
        for (Row& row : card.rows) {
            setTextColor(row.title, secondary);
            if (row.info)
                row.info->setColorScheme(m_scheme);
        }
    }
}

void ConnectionBreakdownView::applyRow(const Row& row, const breakdown::MetricRowModel& model) {
    const QColor tone = breakdown::toneColor(model.tone, m_scheme);
    QColor symbolColor = tone;
    symbolColor.setAlphaF(float(tone.alphaF() * 0.9));
    row.icon->setPixmap(symbolPixmap(model.icon, 8, symbolColor, devicePixelRatioF()));
    row.value->setText(model.value);
    setTextColor(row.value, tone);
}

void ConnectionBreakdownView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ui::ColorScheme s = m_scheme;
    for (const Card& card : m_cards) {
        const QRectF rect = QRectF(card.widget->geometry());
        QPainterPath shape;
        shape.addRoundedRect(rect, cornerRadius, cornerRadius);

        paintShadow(painter, rect, black(byScheme(s, 0.1, 0.28)), 12, QPointF(0, 7));
        paintShadow(painter, rect, white(byScheme(s, 0.28, 0.02)), 1, QPointF(0, -1));

        // A thin translucent surface, lit from the top-leading corner.
        painter.fillPath(shape, AppPalette::surfaceRaised.withOpacity(0.55, s));
        QLinearGradient sheen(rect.topLeft(), rect.bottomRight());
        sheen.setColorAt(0, white(byScheme(s, 0.34, 0.045)));
        sheen.setColorAt(1, black(byScheme(s, 0.055, 0.16)));
        painter.fillPath(shape, sheen);

        QLinearGradient border(rect.topLeft(), rect.bottomRight());
        border.setColorAt(0, white(byScheme(s, 0.42, 0.1)));
        border.setColorAt(0.5, AppPalette::borderSoft.withOpacity(byScheme(s, 0.34, 0.5), s));
        border.setColorAt(1, black(byScheme(s, 0.055, 0.18)));
        QPen pen(QBrush(border), 0.8);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const double inset = 0.4;
        painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), cornerRadius - inset,
                                cornerRadius - inset);
    }
}
