#pragma once

#include "platform/desktop/Desktop.h"

#include <QWidget>

class MenuContent;
class WiFiManager;

// The panel behind the dashboard: a rounded surface in the window colour, slightly translucent, with
// a 1 px border.
class VisualEffectBackground final : public QWidget {
    Q_OBJECT
public:
    explicit VisualEffectBackground(QWidget* parent = nullptr);
    static constexpr double cornerRadius = platform::popoverCornerRadius;
    static constexpr double opacity = 0.94;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The popover's root: the dashboard, centred over its panel. The dashboard draws no fill of its own
// here, so the panel's rounded corners and border show. The dashboard is built when the root is
// first measured or shown, that is when the popover first sizes itself to open: until then it
// costs neither memory nor launch time.
class PopoverRootView final : public QWidget {
    Q_OBJECT
public:
    explicit PopoverRootView(WiFiManager& manager, QWidget* parent = nullptr);

    WiFiManager& manager() const { return m_manager; }
    // The dashboard; none before the first opening.
    MenuContent* content() const { return m_content; }
    VisualEffectBackground* background() const { return m_background; }
    // Builds the dashboard if it does not exist yet.
    MenuContent& ensureContent();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    WiFiManager& m_manager;
    VisualEffectBackground* m_background;
    MenuContent* m_content = nullptr;
};
