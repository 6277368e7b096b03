#pragma once

#include "ui/AppPalette.h"

#include <QVariantAnimation>
#include <QWidget>

// The thin bar under the graph while a check runs. It jumps to the progress when it appears and
// springs to every later value.
class SpringProgressBar final : public QWidget {
    Q_OBJECT
public:
    explicit SpringProgressBar(QWidget* parent = nullptr);

    // The target, 0 to 1; drawn clamped to 0.04 to 0.96.
    void setProgress(double progress);
    double progress() const { return m_progress; }
    double displayedProgress() const { return m_displayed; }
    void setColorScheme(ui::ColorScheme scheme);

    // Width of the fill for a bar `width` wide showing `displayedProgress`.
    static double fillWidth(double width, double displayedProgress);

    QSize sizeHint() const override { return {100, height}; }
    static constexpr int height = 5;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double m_progress = 0;
    double m_displayed = 0.04;
    bool m_appeared = false;
    ui::ColorScheme m_scheme;
    QVariantAnimation m_spring;
};
