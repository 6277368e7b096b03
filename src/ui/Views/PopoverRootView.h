#pragma once

#include <QWidget>

class MenuContent;
class WiFiManager;

// The blurred panel behind the dashboard: a translucent rounded surface in the window colour.
class VisualEffectBackground final : public QWidget {
    Q_OBJECT
public:
    explicit VisualEffectBackground(QWidget* parent = nullptr);
    static constexpr double cornerRadius = 10;
    static constexpr double opacity = 0.94;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The popover's root: the dashboard, centred over its background.
class PopoverRootView final : public QWidget {
    Q_OBJECT
public:
    explicit PopoverRootView(WiFiManager& manager, QWidget* parent = nullptr);

    WiFiManager& manager() const { return m_manager; }
    MenuContent* content() const { return m_content; }
    VisualEffectBackground* background() const { return m_background; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    WiFiManager& m_manager;
    VisualEffectBackground* m_background;
    MenuContent* m_content;
};
