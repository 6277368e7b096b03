#pragma once

#include <QColor>

namespace ui {

// Light or dark appearance of the desktop, read from the application palette.
enum class ColorScheme { light, dark };
ColorScheme currentColorScheme();

// A named colour of the desktop that has one value per appearance; reading it as a QColor picks the
// value of the current appearance, so views never hold appearance logic for it.
class SystemColor {
public:
    constexpr SystemColor(QRgb light, QRgb dark) : m_light(light), m_dark(dark) {}
    QColor resolved(ColorScheme scheme) const;
    QColor resolved() const { return resolved(currentColorScheme()); }
    operator QColor() const { return resolved(); }
    // The colour at the given opacity (multiplied with its own alpha).
    QColor withOpacity(double opacity) const;
    QColor withOpacity(double opacity, ColorScheme scheme) const;

private:
    QRgb m_light;
    QRgb m_dark;
};

// The desktop's named colours the interface draws with.
namespace SystemColors {
extern const SystemColor windowBackground;
extern const SystemColor controlBackground;
extern const SystemColor separator;
extern const SystemColor labelPrimary;
extern const SystemColor labelSecondary;
extern const SystemColor labelTertiary;
extern const SystemColor blue;
extern const SystemColor indigo;
extern const SystemColor green;
extern const SystemColor orange;
extern const SystemColor yellow;
extern const SystemColor red;
extern const SystemColor gray;
} // namespace SystemColors

} // namespace ui

// The colour roles of the interface; every view takes a role's colour by name.
struct AppPalette {
    static const ui::SystemColor& surfaceBase;
    static const ui::SystemColor& surfaceRaised;
    static const ui::SystemColor& borderSoft;
    static const ui::SystemColor& textMuted;
    static const ui::SystemColor& accent;
    static const ui::SystemColor& accentMedium;
    static const ui::SystemColor& graphDownload;
    static const ui::SystemColor& graphUpload;
    static const ui::SystemColor& critical;
};
