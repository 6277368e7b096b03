#include "ui/Views/MenuContent.h"

// Placeholder until the diagnostics report lands.
void MenuContent::copyDiagnosticsToClipboard() {}
