/*
 * Resolves each named colour to its light or dark value at read time, and maps the interface's
 * colour roles onto those named colours. currentColorScheme infers the appearance from the
 * lightness of the palette's window colour. Every SystemColor read without an explicit scheme goes
 * through it, so colours follow a palette change on their next read.
 */
#include "ui/AppPalette.h"

#include <QGuiApplication>
#include <QPalette>

namespace ui {

ColorScheme currentColorScheme() {
    // Before a QGuiApplication exists there is no palette, so light is assumed. Otherwise a window
    // colour with lightness under 128 counts as dark; the dark window background 0x323232 has
    // lightness 50.
    if (!qGuiApp)
        return ColorScheme::light;
    // Qt 6.4 has no colour-scheme hint; a dark window background means a dark appearance.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? ColorScheme::dark
                                                                                : ColorScheme::light;
}

QColor SystemColor::resolved(ColorScheme scheme) const {
    return QColor::fromRgba(scheme == ColorScheme::dark ? m_dark : m_light);
}

QColor SystemColor::withOpacity(double opacity, ColorScheme scheme) const {
    QColor color = resolved(scheme);
    // Multiplies the alpha rather than replacing it: a colour with alpha 0x80 (about 0.5) at
    // opacity 0.5 ends near 0.25.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QColor SystemColor::withOpacity(double opacity) const {
    return withOpacity(opacity, currentColorScheme());
}

// Values close to the common desktop system colours in each appearance.
namespace SystemColors {
// Each entry gives the light value first and the dark one second, matching the constructor's
// parameter order.
const SystemColor windowBackground{qRgba(0xEC, 0xEC, 0xEC, 0xFF), qRgba(0x32, 0x32, 0x32, 0xFF)};
const SystemColor controlBackground{qRgba(0xFF, 0xFF, 0xFF, 0xFF), qRgba(0x1E, 0x1E, 0x1E, 0xFF)};
const SystemColor separator{qRgba(0, 0, 0, 0x1A), qRgba(0xFF, 0xFF, 0xFF, 0x1A)};
const SystemColor labelPrimary{qRgba(0, 0, 0, 0xD9), qRgba(0xFF, 0xFF, 0xFF, 0xD9)};
const SystemColor labelSecondary{qRgba(0, 0, 0, 0x80), qRgba(0xFF, 0xFF, 0xFF, 0x8C)};
const SystemColor labelTertiary{qRgba(0, 0, 0, 0x42), qRgba(0xFF, 0xFF, 0xFF, 0x40)};
const SystemColor blue{qRgba(0x00, 0x7A, 0xFF, 0xFF), qRgba(0x0A, 0x84, 0xFF, 0xFF)};
const SystemColor indigo{qRgba(0x58, 0x56, 0xD6, 0xFF), qRgba(0x5E, 0x5C, 0xE6, 0xFF)};
const SystemColor green{qRgba(0x28, 0xCD, 0x41, 0xFF), qRgba(0x32, 0xD7, 0x4B, 0xFF)};
const SystemColor orange{qRgba(0xFF, 0x95, 0x00, 0xFF), qRgba(0xFF, 0x9F, 0x0A, 0xFF)};
const SystemColor yellow{qRgba(0xFF, 0xCC, 0x00, 0xFF), qRgba(0xFF, 0xD6, 0x0A, 0xFF)};
const SystemColor red{qRgba(0xFF, 0x3B, 0x30, 0xFF), qRgba(0xFF, 0x45, 0x3A, 0xFF)};
const SystemColor gray{qRgba(0x8E, 0x8E, 0x93, 0xFF), qRgba(0x98, 0x98, 0x9D, 0xFF)};
} // namespace SystemColors

} // namespace ui

// Roles are references to the named colours, so two roles may share one colour: accent and
// graphUpload both resolve to blue.
const ui::SystemColor& AppPalette::surfaceBase = ui::SystemColors::windowBackground;
const ui::SystemColor& AppPalette::surfaceRaised = ui::SystemColors::controlBackground;
const ui::SystemColor& AppPalette::borderSoft = ui::SystemColors::separator;
const ui::SystemColor& AppPalette::textMuted = ui::SystemColors::labelSecondary;
const ui::SystemColor& AppPalette::accent = ui::SystemColors::blue;
const ui::SystemColor& AppPalette::accentMedium = ui::SystemColors::indigo;
const ui::SystemColor& AppPalette::graphDownload = ui::SystemColors::green;
const ui::SystemColor& AppPalette::graphUpload = ui::SystemColors::blue;
const ui::SystemColor& AppPalette::critical = ui::SystemColors::red;
