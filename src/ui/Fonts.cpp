/*
 * Builds fonts from the desktop's general or fixed-width system font at a given size and weight,
 * and maps each text style to a size and a default weight.
 */
#include "ui/Symbols.h"

#include <QFont>
#include <QFontDatabase>

namespace ui::Fonts {

QFont system(double pointSize, int weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Rounds the size and sets it in pixels, never below 1: 0.4 gives 1, and 12.5 gives 13.
    font.setPixelSize(qMax(1, qRound(pointSize)));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QFont monospaced(double pointSize, int weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(qMax(1, qRound(pointSize)));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// A negative weight asks for the style's default: headline uses semibold and the rest use regular.
// Caption and caption2 both come out at 10.
QFont style(TextStyle textStyle, int weight) {
    switch (textStyle) {
    case TextStyle::headline:
        return system(13, weight < 0 ? semibold : weight);
    case TextStyle::body:
        return system(13, weight < 0 ? regular : weight);
    case TextStyle::callout:
        return system(12, weight < 0 ? regular : weight);
    case TextStyle::caption:
        return system(10, weight < 0 ? regular : weight);
    case TextStyle::caption2:
        return system(10, weight < 0 ? regular : weight);
    }
    // Reached only for a value outside the listed styles, which then gets the body font.
    return system(13, weight < 0 ? regular : weight);
}

} // namespace ui::Fonts
