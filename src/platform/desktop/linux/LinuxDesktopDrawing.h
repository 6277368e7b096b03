#pragma once

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QSize>

namespace platform::linuxdesktop {

// The tray image: a template image takes the tint wherever it is not transparent; the overlay is
// drawn over it untinted, scaled to the same size. Null when both are null.
QImage composeStatusImage(const QImage& image, bool isTemplate, const QColor& tint, const QImage& overlay);

// The label style's form for a tray slot of this size: the wide labelled image where it fits,
// else the square form (the wide one when there is no square form).
QImage labelledStatusForm(const QImage& wide, const QImage& square, const QSize& slot);

// Where a popover's panel of the given size goes: centred under the anchor, or above it when the
// anchor sits in the lower half of the screen (a bottom panel), then kept inside the screen's
// available area with a margin from its edges.
QRect popoverPlacement(const QRectF& anchor, const QSize& size, const QRect& available);
inline constexpr int popoverScreenMargin = 8;

// Space around the panel for its shadow, where a compositor draws the window's transparent parts.
QMargins popoverShadowMargins();
// The window's shape without a compositor: the panel's rounded rectangle.
QRegion roundedWindowMask(const QSize& size, double radius);

} // namespace platform::linuxdesktop
