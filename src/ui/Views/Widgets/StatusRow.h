#pragma once

#include "ui/AppPalette.h"
#include "ui/Views/Verdicts.h"

#include <QWidget>

class QLabel;

// One activity row: symbol, title and the verdict at the trailing edge.
class StatusRow : public QWidget {
public:
    explicit StatusRow(QWidget* parent = nullptr);

    void showStatus(const verdicts::QuickActionStatus& status, ui::ColorScheme scheme);

private:
    QLabel* m_symbol;
    QLabel* m_title;
    QWidget* m_verdict;
    QLabel* m_word;
    QLabel* m_verdictSymbol;
};
