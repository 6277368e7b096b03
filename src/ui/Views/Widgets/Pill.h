#pragma once

#include "ui/AppPalette.h"
#include "ui/Views/MenuContent.h"
#include "ui/Views/Widgets/RoundedBackground.h"

class QLabel;

// A pill of the identity row: a symbol and a label on a capsule, or the mode label alone.
class Pill : public RoundedBackground {
public:
    Pill(const QString& objectName, bool withSymbol, QWidget* parent);

    void showMeta(const MenuContent::MetaPill& pill, ui::ColorScheme scheme);
    void showMode(const QString& text, ui::ColorScheme scheme);
    QString text() const;

private:
    QLabel* m_symbol = nullptr;
    QLabel* m_text = nullptr;
};
