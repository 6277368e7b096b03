#include "ui/Views/ConnectionBreakdownView.h"

// Placeholder until the breakdown lands.
ConnectionBreakdownView::ConnectionBreakdownView(QWidget* parent) : QWidget(parent) {}

ConnectionBreakdownView::~ConnectionBreakdownView() = default;

void ConnectionBreakdownView::render(const WiFiManager&, const ConnectionDiagnosis&, ui::ColorScheme) {}
