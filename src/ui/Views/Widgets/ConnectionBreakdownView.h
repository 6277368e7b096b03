#pragma once

#include "core/ConnectionDiagnosis.h"
#include "core/WiFiManager.h"
#include "ui/AppPalette.h"
#include "ui/Views/Breakdown.h"

#include <QWidget>
#include <vector>

class MetricInfoPopoverButton;
class QLabel;

// The "Advanced info" tray's three cards of measured figures. Built once; every render updates
// the rows in place, so an open explanation stays open while figures change.
class ConnectionBreakdownView final : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionBreakdownView(QWidget* parent = nullptr);
    ~ConnectionBreakdownView() override;

    // Shows the cards for the manager's state and the diagnosis read for this render.
    void render(const WiFiManager& manager, const ConnectionDiagnosis& diagnosis, ui::ColorScheme scheme);
    // The same from figures already read.
    void render(const std::vector<breakdown::BreakdownCardModel>& cards, ui::ColorScheme scheme);

    // What the rows show now, card by card.
    const std::vector<breakdown::BreakdownCardModel>& shownCards() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Row {
        QLabel* icon = nullptr;
        QLabel* title = nullptr;
        QLabel* value = nullptr;
        MetricInfoPopoverButton* info = nullptr;
    };
    struct Card {
        QWidget* widget = nullptr;
        QLabel* headerIcon = nullptr;
        QLabel* headerTitle = nullptr;
        std::vector<Row> rows;
    };

    void build(const std::vector<breakdown::BreakdownCardModel>& cards);
    void applyScheme();
    void applyRow(const Row& row, const breakdown::MetricRowModel& model);

    std::vector<Card> m_cards;
    std::vector<breakdown::BreakdownCardModel> m_shown;
    ui::ColorScheme m_scheme;
};
