#include "ui/Views/SpeedGraphBlock.h"

// Placeholder until the graph lands.
SpeedGraphBlock::SpeedGraphBlock(NetworkQualityMonitor&, QWidget* parent) : QWidget(parent) {}

SpeedGraphBlock::~SpeedGraphBlock() = default;

void SpeedGraphBlock::render(bool, double, ui::ColorScheme) {}
