#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

namespace ui {

// Artwork for the symbol names the interface uses ("wifi", "checkmark.circle.fill", ...).
namespace Symbols {
// Whether artwork exists for the name.
bool has(const QString& name);
// The symbol drawn in the colour, fitting a square of `pointSize` points (the image's device
// pixel ratio set to `devicePixelRatio`); a null image when the name is unknown.
QImage image(const QString& name, double pointSize, const QColor& color, double devicePixelRatio = 1.0);
} // namespace Symbols

// Fonts in the interface's sizes: sizes are in points, which map to Qt's logical pixels.
namespace Fonts {
enum class TextStyle { headline, body, callout, caption, caption2 };
QFont system(double pointSize, int weight = 400);
QFont monospaced(double pointSize, int weight = 400);
QFont style(TextStyle style, int weight = -1);
// Weights on the QFont scale.
inline constexpr int regular = 400;
inline constexpr int medium = 500;
inline constexpr int semibold = 600;
inline constexpr int bold = 700;
} // namespace Fonts

} // namespace ui
