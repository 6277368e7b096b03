#include "ui/Views/MenuContent.h"

// Placeholder shell until the dashboard lands.
MenuContent::MenuContent(WiFiManager& manager, QWidget* parent) : QWidget(parent), m_manager(manager) {}

MenuContent::~MenuContent() = default;

ui::ColorScheme MenuContent::colorScheme() const {
    return ui::currentColorScheme();
}

void MenuContent::setDidCopyDiagnostics(bool copied) {
    m_didCopyDiagnostics = copied;
}
