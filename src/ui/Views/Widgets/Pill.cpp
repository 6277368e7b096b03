#include "ui/Views/Widgets/Pill.h"

#include "ui/Symbols.h"
#include "ui/Views/Widgets/WidgetHelpers.h"

#include <QHBoxLayout>
#include <QLabel>

using ui::Fonts::TextStyle;
using namespace ui::widgets;

Pill::Pill(const QString& objectName, bool withSymbol, QWidget* parent) : RoundedBackground(-1, parent) {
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

void Pill::showMeta(const MenuContent::MetaPill& pill, ui::ColorScheme scheme) {
    const QColor color = ui::SystemColors::labelSecondary.resolved(scheme);
    if (m_symbol)
        setSymbol(m_symbol, pill.icon, 9, color);
    m_text->setText(pill.text);
    setTextColor(m_text, color);
    setToolTip(pill.help);
    setFill(ui::SystemColors::labelPrimary.withOpacity(MenuContent::pillBackgroundOpacity(scheme), scheme));
}

void Pill::showMode(const QString& text, ui::ColorScheme scheme) {
    m_text->setText(text);
    setTextColor(m_text, AppPalette::accent.resolved(scheme));
    setToolTip(QStringLiteral("Call-focused view"));
    setFill(ui::SystemColors::labelPrimary.withOpacity(MenuContent::pillBackgroundOpacity(scheme), scheme));
}

QString Pill::text() const {
    return m_text->text();
}
