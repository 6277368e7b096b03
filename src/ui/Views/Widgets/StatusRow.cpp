#include "ui/Views/Widgets/StatusRow.h"

#include "ui/Symbols.h"
#include "ui/Views/Widgets/WidgetHelpers.h"

#include <QHBoxLayout>
#include <QLabel>

using ui::Fonts::TextStyle;
using namespace ui::widgets;

StatusRow::StatusRow(QWidget* parent) : QWidget(parent) {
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
    m_word =
        makeLabel(QStringLiteral("verdictWord"), ui::Fonts::style(TextStyle::caption2, ui::Fonts::semibold));
    m_verdictSymbol = makeLabel(QStringLiteral("verdictSymbol"), ui::Fonts::style(TextStyle::caption2));
    verdict->addWidget(m_word);
    verdict->addWidget(m_verdictSymbol);
    layout->addWidget(m_verdict);
}

void StatusRow::showStatus(const verdicts::QuickActionStatus& status, ui::ColorScheme scheme) {
    const QColor tone = verdicts::severityColor(status.severity, scheme);
    setSymbol(m_symbol, status.icon, 11.5, ui::SystemColors::labelSecondary.resolved(scheme));
    m_title->setText(status.title);
    QFont font = ui::Fonts::style(TextStyle::callout, verdicts::showsVerdictWord(status.severity)
                                                          ? ui::Fonts::semibold
                                                          : ui::Fonts::regular);
    m_title->setFont(font);
    setTextColor(m_title, ui::SystemColors::labelPrimary.resolved(scheme));
    const bool word = verdicts::showsVerdictWord(status.severity);
    m_word->setVisible(word);
    m_word->setText(word ? verdicts::verdictWord(status.severity) : QString());
    setTextColor(m_word, tone);
    setSymbol(m_verdictSymbol, verdicts::verdictSymbol(status.severity), 10, tone);
    m_verdict->setFixedWidth(word ? 72 : 24);
    setProperty("severity", static_cast<int>(status.severity));
}
