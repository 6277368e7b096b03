#pragma once

#include "ui/AppPalette.h"
#include "ui/Views/MetricExplanations.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>

class QLabel;

// The small "info.circle" button after a breakdown row's title. A click (or Space or Return while it
// has the focus) opens a popup under it that names the figure and explains it; a second click, a
// click anywhere else or Escape closes it.
class MetricInfoPopoverButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit MetricInfoPopoverButton(explanations::MetricInfo info, QWidget* parent = nullptr);
    ~MetricInfoPopoverButton() override;

    const explanations::MetricInfo& info() const { return m_info; }
    bool isPresented() const { return m_isPresented; }
    // Opens the popup when closed, closes it when open.
    void togglePopover();
    // The popup while it exists (it is built on the first opening).
    QFrame* popup() const { return m_popup; }
    void setColorScheme(ui::ColorScheme scheme);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void present();
    void buildPopup();
    void applyPopupColors();

    explanations::MetricInfo m_info;
    bool m_isPresented = false;
    ui::ColorScheme m_scheme;
    QPointer<QFrame> m_popup;
    QLabel* m_title = nullptr;
    QLabel* m_explanation = nullptr;
};
