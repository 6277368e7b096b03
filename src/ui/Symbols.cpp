#include "ui/Symbols.h"

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QRgba64>
#include <QSvgRenderer>
#include <vector>

// The symbol catalogue: each glyph is a few monochrome SVG layers on a 24 x 24 grid. A layer either
// paints or erases what the layers before it painted (cut-outs such as the tick inside a filled
// circle stay transparent); the finished shape is then tinted in the requested colour.
namespace ui::Symbols {

namespace {

struct Layer {
    const char* body;
    bool erase = false;
};

using Glyph = std::vector<Layer>;

// Wrapped around every layer: strokes by default, `fill="#000" stroke="none"` for solid shapes.
constexpr const char* svgHead =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" "
    "stroke=\"#000\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">";
constexpr const char* svgTail = "</svg>";

#define FILLED "fill=\"#000\" stroke=\"none\" "

const QHash<QString, Glyph>& catalogue() {
    static const QHash<QString, Glyph> glyphs{
        // Radio waves either side of a dot: the status item and the 2.4 GHz band.
        {QStringLiteral("dot.radiowaves.left.and.right"),
         {{"<circle cx=\"12\" cy=\"12\" r=\"2.2\" " FILLED "/>"
           "<path d=\"M15.5 8.5A5 5 0 0 1 15.5 15.5M8.5 8.5A5 5 0 0 0 8.5 15.5\"/>"
           "<path d=\"M18.4 5.6A9 9 0 0 1 18.4 18.4M5.6 5.6A9 9 0 0 0 5.6 18.4\"/>"}}},
        {QStringLiteral("antenna.radiowaves.left.and.right"),
         {{"<circle cx=\"12\" cy=\"9\" r=\"2\" " FILLED "/>"
           "<path d=\"M12 11V21.5M9.5 21.5H14.5\"/>"
           "<path d=\"M15.2 5.8A4.5 4.5 0 0 1 15.2 12.2M8.8 5.8A4.5 4.5 0 0 0 8.8 12.2\"/>"
           "<path d=\"M18 3A8.5 8.5 0 0 1 18 15M6 3A8.5 8.5 0 0 0 6 15\"/>"}}},
        {QStringLiteral("wifi"),
         {{"<circle cx=\"12\" cy=\"18.6\" r=\"1.8\" " FILLED "/>"
           "<path d=\"M8.5 15.2A5 5 0 0 1 15.5 15.2\"/>"
           "<path d=\"M5.6 12.3A9 9 0 0 1 18.4 12.3\"/>"
           "<path d=\"M2.8 9.4A13 13 0 0 1 21.2 9.4\"/>"}}},
        // A hub with four linked nodes.
        {QStringLiteral("network"),
         {{"<path d=\"M12 12L5 5M12 12L19 5M12 12L5 19M12 12L19 19\" stroke-width=\"1.6\"/>"
           "<circle cx=\"12\" cy=\"12\" r=\"3\" " FILLED "/>"
           "<circle cx=\"4.5\" cy=\"4.5\" r=\"2.3\" " FILLED
           "/><circle cx=\"19.5\" cy=\"4.5\" r=\"2.3\" " FILLED "/>"
           "<circle cx=\"4.5\" cy=\"19.5\" r=\"2.3\" " FILLED
           "/><circle cx=\"19.5\" cy=\"19.5\" r=\"2.3\" " FILLED "/>"}}},
        {QStringLiteral("globe"),
         {{"<circle cx=\"12\" cy=\"12\" r=\"9.5\" stroke-width=\"1.7\"/>"
           "<ellipse cx=\"12\" cy=\"12\" rx=\"4\" ry=\"9.5\" stroke-width=\"1.5\"/>"
           "<path d=\"M2.5 12H21.5M4 7.5H20M4 16.5H20\" stroke-width=\"1.5\"/>"}}},
        {QStringLiteral("bolt.fill"), {{"<path d=\"M13.5 1.5L4 13.5H11L10 22.5L20 9.5H13Z\" " FILLED "/>"}}},
        {QStringLiteral("bolt.horizontal.circle.fill"),
         {{"<circle cx=\"12\" cy=\"12\" r=\"10.5\" " FILLED "/>"},
          {"<path d=\"M5.5 12.8L12.5 6.5L11.5 11H18.5L11.5 17.5L12.5 13Z\" " FILLED "/>", true}}},
        {QStringLiteral("6.circle.fill"),
         {{"<circle cx=\"12\" cy=\"12\" r=\"10.5\" " FILLED "/>"},
          {"<circle cx=\"12\" cy=\"14.4\" r=\"3.3\" stroke-width=\"2.2\"/>"
           "<path d=\"M15 6.8C14.2 6.2 13.2 5.9 12.2 5.9C9.9 5.9 8.7 8.4 8.7 11.8V14.4\" stroke-width=\"2.2\"/>",
           true}}},
        {QStringLiteral("lock.shield.fill"),
         {{"<path d=\"M12 1.8L20.5 5V11C20.5 16.5 17 20.6 12 22.3C7 20.6 3.5 16.5 3.5 11V5Z\" " FILLED "/>"},
          {"<rect x=\"8.5\" y=\"11\" width=\"7\" height=\"5.5\" rx=\"1\" " FILLED "/>"
           "<path d=\"M10 11.2V9.5A2 2 0 0 1 14 9.5V11.2\" stroke-width=\"1.6\"/>",
           true}}},
        {QStringLiteral("lock.shield"),
         {{"<path d=\"M12 2.3L20 5.3V11C20 16.2 16.7 20 12 21.7C7.3 20 4 16.2 4 11V5.3Z\" stroke-width=\"1.7\"/>"
           "<rect x=\"8.8\" y=\"11\" width=\"6.4\" height=\"5\" rx=\"1\" " FILLED "/>"
           "<path d=\"M10.2 11.2V9.6A1.8 1.8 0 0 1 13.8 9.6V11.2\" stroke-width=\"1.5\"/>"}}},
        {QStringLiteral("lock.open.fill"),
         {{"<rect x=\"4\" y=\"11\" width=\"13\" height=\"11\" rx=\"2\" " FILLED "/>"
           "<path d=\"M13.5 11V7A4 4 0 0 1 21.5 7V8.5\" stroke-width=\"2.2\"/>"}}},
        {QStringLiteral("building.2.fill"),
         {{"<rect x=\"2.5\" y=\"8\" width=\"8.5\" height=\"14\" rx=\"1\" " FILLED "/>"
           "<rect x=\"12\" y=\"2.5\" width=\"9.5\" height=\"19.5\" rx=\"1\" " FILLED "/>"},
          {"<rect x=\"4.8\" y=\"11\" width=\"1.6\" height=\"1.6\" " FILLED "/>"
           "<rect x=\"7.4\" y=\"11\" width=\"1.6\" height=\"1.6\" " FILLED "/>"
           "<rect x=\"4.8\" y=\"15\" width=\"1.6\" height=\"1.6\" " FILLED "/>"
           "<rect x=\"7.4\" y=\"15\" width=\"1.6\" height=\"1.6\" " FILLED "/>"
           "<rect x=\"14.5\" y=\"5.5\" width=\"1.7\" height=\"1.7\" " FILLED "/>"
           "<rect x=\"17.5\" y=\"5.5\" width=\"1.7\" height=\"1.7\" " FILLED "/>"
           "<rect x=\"14.5\" y=\"9.5\" width=\"1.7\" height=\"1.7\" " FILLED "/>"
           "<rect x=\"17.5\" y=\"9.5\" width=\"1.7\" height=\"1.7\" " FILLED "/>"
           "<rect x=\"14.5\" y=\"13.5\" width=\"1.7\" height=\"1.7\" " FILLED "/>"
           "<rect x=\"17.5\" y=\"13.5\" width=\"1.7\" height=\"1.7\" " FILLED "/>"
           "<rect x=\"15.6\" y=\"18\" width=\"2.6\" height=\"4\" " FILLED "/>",
           true}}},
        {QStringLiteral("questionmark.circle.fill"),
         {{"<circle cx=\"12\" cy=\"12\" r=\"10.5\" " FILLED "/>"},
          {"<path d=\"M9.3 9.3A2.8 2.8 0 1 1 13.2 11.9C12.4 12.3 12 12.9 12 13.8\" stroke-width=\"2.2\"/>"
           "<circle cx=\"12\" cy=\"17.3\" r=\"1.35\" " FILLED "/>",
           true}}},
        {QStringLiteral("checkmark.circle.fill"),
         {{"<circle cx=\"12\" cy=\"12\" r=\"10.5\" " FILLED "/>"},
          {"<path d=\"M7 12.4L10.4 15.8L17 8.6\" stroke-width=\"2.3\"/>", true}}},
        {QStringLiteral("exclamationmark.circle.fill"),
         {{"<circle cx=\"12\" cy=\"12\" r=\"10.5\" " FILLED "/>"},
          {"<path d=\"M12 6.5V13\" stroke-width=\"2.4\"/><circle cx=\"12\" cy=\"16.9\" r=\"1.4\" " FILLED
           "/>",
           true}}},
        {QStringLiteral("exclamationmark.triangle.fill"),
         {{"<path d=\"M12 2.5L22.5 20.5H1.5Z\" fill=\"#000\" stroke-width=\"2\"/>"},
          {"<path d=\"M12 9V14\" stroke-width=\"2.3\"/><circle cx=\"12\" cy=\"17.3\" r=\"1.3\" " FILLED "/>",
           true}}},
        {QStringLiteral("xmark.circle.fill"),
         {{"<circle cx=\"12\" cy=\"12\" r=\"10.5\" " FILLED "/>"},
          {"<path d=\"M8.3 8.3L15.7 15.7M15.7 8.3L8.3 15.7\" stroke-width=\"2.3\"/>", true}}},
        {QStringLiteral("info.circle"),
         {{"<circle cx=\"12\" cy=\"12\" r=\"9.5\" stroke-width=\"1.8\"/>"
           "<path d=\"M12 11V17\" stroke-width=\"2.2\"/><circle cx=\"12\" cy=\"7.6\" r=\"1.4\" " FILLED
           "/>"}}},
        // A ring with eight teeth.
        {QStringLiteral("gearshape"),
         {{"<circle cx=\"12\" cy=\"12\" r=\"6\" stroke-width=\"3.4\"/>"
           "<rect x=\"10.4\" y=\"1.8\" width=\"3.2\" height=\"4.4\" rx=\"0.8\" " FILLED "/>"
           "<rect x=\"10.4\" y=\"1.8\" width=\"3.2\" height=\"4.4\" rx=\"0.8\" " FILLED
           "transform=\"rotate(45 12 12)\"/>"
           "<rect x=\"10.4\" y=\"1.8\" width=\"3.2\" height=\"4.4\" rx=\"0.8\" " FILLED
           "transform=\"rotate(90 12 12)\"/>"
           "<rect x=\"10.4\" y=\"1.8\" width=\"3.2\" height=\"4.4\" rx=\"0.8\" " FILLED
           "transform=\"rotate(135 12 12)\"/>"
           "<rect x=\"10.4\" y=\"1.8\" width=\"3.2\" height=\"4.4\" rx=\"0.8\" " FILLED
           "transform=\"rotate(180 12 12)\"/>"
           "<rect x=\"10.4\" y=\"1.8\" width=\"3.2\" height=\"4.4\" rx=\"0.8\" " FILLED
           "transform=\"rotate(225 12 12)\"/>"
           "<rect x=\"10.4\" y=\"1.8\" width=\"3.2\" height=\"4.4\" rx=\"0.8\" " FILLED
           "transform=\"rotate(270 12 12)\"/>"
           "<rect x=\"10.4\" y=\"1.8\" width=\"3.2\" height=\"4.4\" rx=\"0.8\" " FILLED
           "transform=\"rotate(315 12 12)\"/>"}}},
        {QStringLiteral("arrow.clockwise"),
         {{"<path d=\"M12 4.5A7.5 7.5 0 1 0 19.5 12\" stroke-width=\"2.2\"/>"
           "<path d=\"M11 1L16 4.5L11 8Z\" " FILLED "/>"}}},
        {QStringLiteral("arrow.triangle.branch"),
         {{"<path d=\"M12 22V13L6 5M12 13L18 5\"/><path d=\"M4 9.5V3.5H10M14 3.5H20V9.5\"/>"}}},
        {QStringLiteral("doc.on.doc"),
         {{"<rect x=\"8.5\" y=\"2.5\" width=\"12\" height=\"14.5\" rx=\"2\" stroke-width=\"1.7\"/>"},
          {"<rect x=\"3.5\" y=\"7\" width=\"12\" height=\"14.5\" rx=\"2\" " FILLED "/>", true},
          {"<rect x=\"3.5\" y=\"7\" width=\"12\" height=\"14.5\" rx=\"2\" stroke-width=\"1.7\"/>"}}},
        {QStringLiteral("rectangle.on.rectangle"),
         {{"<rect x=\"7.5\" y=\"3.5\" width=\"14\" height=\"10.5\" rx=\"2\" stroke-width=\"1.7\"/>"},
          {"<rect x=\"2.5\" y=\"9\" width=\"14\" height=\"10.5\" rx=\"2\" " FILLED "/>", true},
          {"<rect x=\"2.5\" y=\"9\" width=\"14\" height=\"10.5\" rx=\"2\" stroke-width=\"1.7\"/>"}}},
        {QStringLiteral("square.and.arrow.up"),
         {{"<path d=\"M8.5 9.5H6V21.5H18V9.5H15.5\" stroke-width=\"1.8\"/>"
           "<path d=\"M12 2.5V14.5M8 6.5L12 2.5L16 6.5\" stroke-width=\"1.8\"/>"}}},
        {QStringLiteral("dot.scope"),
         {{"<circle cx=\"12\" cy=\"12\" r=\"8.5\" stroke-width=\"1.8\"/>"
           "<circle cx=\"12\" cy=\"12\" r=\"3\" " FILLED "/>"}}},
        {QStringLiteral("scope"),
         {{"<circle cx=\"12\" cy=\"12\" r=\"7.5\" stroke-width=\"1.8\"/>"
           "<path d=\"M12 1.5V7M12 17V22.5M1.5 12H7M17 12H22.5\" stroke-width=\"1.8\"/>"
           "<circle cx=\"12\" cy=\"12\" r=\"1.3\" " FILLED "/>"}}},
        {QStringLiteral("magnifyingglass"),
         {{"<circle cx=\"10\" cy=\"10\" r=\"6.5\"/><path d=\"M15 15L21 21\" stroke-width=\"2.8\"/>"}}},
        {QStringLiteral("gamecontroller.fill"),
         {{"<path d=\"M7 6.5H17C20 6.5 21.9 9.6 22.5 13.5C23 17.2 21.5 19 19.5 19C17.6 19 16.5 16 15 16H9"
           "C7.5 16 6.4 19 4.5 19C2.5 19 1 17.2 1.5 13.5C2.1 9.6 4 6.5 7 6.5Z\" " FILLED "/>"},
          {"<path d=\"M7.5 9.8V14.2M5.3 12H9.7\" stroke-width=\"1.7\"/>"
           "<circle cx=\"16.3\" cy=\"10.8\" r=\"1.15\" " FILLED
           "/><circle cx=\"18.5\" cy=\"13.2\" r=\"1.15\" " FILLED "/>",
           true}}},
        {QStringLiteral("message.fill"),
         {{"<path d=\"M12 3C17.5 3 21.5 6.6 21.5 11C21.5 15.4 17.5 19 12 19C10.9 19 9.9 18.9 8.9 18.6L3.5 21.2"
           "L5 16.7C3.4 15.2 2.5 13.2 2.5 11C2.5 6.6 6.5 3 12 3Z\" " FILLED "/>"}}},
        {QStringLiteral("phone.bubble.left.fill"),
         {{"<path d=\"M12 2.5C17.5 2.5 21.5 6.1 21.5 10.5C21.5 14.9 17.5 18.5 12 18.5C10.9 18.5 9.9 18.4 8.9 18.1"
           "L3.5 20.7L5 16.2C3.4 14.7 2.5 12.7 2.5 10.5C2.5 6.1 6.5 2.5 12 2.5Z\" " FILLED "/>"},
          {"<path d=\"M9 6.5H10.6L11.5 8.8L10.4 9.9C10.9 11 11.8 11.9 12.9 12.4L14 11.3L16.3 12.2V13.8"
           "C16.3 14.5 15.7 15 15 14.9C11.4 14.5 8.6 11.7 8.2 8.1C8.1 7.2 8.5 6.5 9 6.5Z\" " FILLED "/>",
           true}}},
        {QStringLiteral("mic.fill"),
         {{"<rect x=\"8.8\" y=\"1.8\" width=\"6.4\" height=\"12.5\" rx=\"3.2\" " FILLED "/>"
           "<path d=\"M5.5 11A6.5 6.5 0 0 0 18.5 11M12 17.5V21.5M8.5 21.5H15.5\" stroke-width=\"1.8\"/>"}}},
        {QStringLiteral("person.fill"),
         {{"<circle cx=\"12\" cy=\"7.2\" r=\"4.3\" " FILLED "/>"
           "<path d=\"M3.5 21.5C3.5 16.6 7.3 13.8 12 13.8C16.7 13.8 20.5 16.6 20.5 21.5Z\" " FILLED "/>"}}},
        {QStringLiteral("person.crop.circle.badge.questionmark"),
         {{"<circle cx=\"10\" cy=\"11\" r=\"8.5\" stroke-width=\"1.7\"/>"
           "<circle cx=\"10\" cy=\"9\" r=\"3\" " FILLED "/>"
           "<path d=\"M4.4 17.3C5.7 15.2 7.7 14.2 10 14.2C12.3 14.2 14.3 15.2 15.6 17.3C14.1 18.7 12.1 19.5 10 19.5"
           "C7.9 19.5 5.9 18.7 4.4 17.3Z\" " FILLED "/>"},
          {"<circle cx=\"18\" cy=\"18\" r=\"6\" " FILLED "/>", true},
          {"<circle cx=\"18\" cy=\"18\" r=\"4.8\" " FILLED "/>"},
          {"<path d=\"M16.5 16.6A1.6 1.6 0 1 1 18.7 18C18.2 18.3 18 18.6 18 19.2\" stroke-width=\"1.3\"/>"
           "<circle cx=\"18\" cy=\"20.8\" r=\"0.75\" " FILLED "/>",
           true}}},
        {QStringLiteral("play.rectangle.fill"),
         {{"<rect x=\"1.5\" y=\"4\" width=\"21\" height=\"16\" rx=\"3\" " FILLED "/>"},
          {"<path d=\"M9.8 8.2L16.2 12L9.8 15.8Z\" " FILLED "/>", true}}},
        {QStringLiteral("video.fill"),
         {{"<rect x=\"1.5\" y=\"6\" width=\"14.5\" height=\"12\" rx=\"2.5\" " FILLED "/>"
           "<path d=\"M17.3 10.2L22.5 6.8V17.2L17.3 13.8Z\" " FILLED "/>"}}},
        {QStringLiteral("point.3.connected.trianglepath.dotted"),
         {{"<path d=\"M10.6 6.6L5.9 16.4M13.4 6.6L18.1 16.4M7.4 19.5H16.6\" stroke-width=\"1.6\" "
           "stroke-dasharray=\"0.1 2.6\"/>"
           "<circle cx=\"12\" cy=\"4\" r=\"2.6\" " FILLED "/>"
           "<circle cx=\"4.5\" cy=\"19.5\" r=\"2.6\" " FILLED "/>"
           "<circle cx=\"19.5\" cy=\"19.5\" r=\"2.6\" " FILLED "/>"}}},
        {QStringLiteral("waveform.path.ecg"),
         {{"<path d=\"M1.5 12H6L8.5 5.5L12 19L15 8.5L17.2 12H22.5\" stroke-width=\"1.9\"/>"}}},
        {QStringLiteral("waveform.path.badge.plus"),
         {{"<path d=\"M1.5 13H4.5L6.7 8L9.8 19L12.3 11L13.8 13H15.5\" stroke-width=\"1.8\"/>"
           "<path d=\"M19 2.5V10.5M15 6.5H23\" stroke-width=\"2\"/>"}}},
        {QStringLiteral("network.badge.shield.half.filled"),
         {{"<circle cx=\"10\" cy=\"10\" r=\"7.8\" stroke-width=\"1.6\"/>"
           "<ellipse cx=\"10\" cy=\"10\" rx=\"3.3\" ry=\"7.8\" stroke-width=\"1.4\"/>"
           "<path d=\"M2.2 10H17.8\" stroke-width=\"1.4\"/>"},
          {"<path d=\"M18 11.5L23.5 13.4V17.6C23.5 20.5 21.3 22.6 18 23.8C14.7 22.6 12.5 20.5 12.5 17.6V13.4Z\" " FILLED
           "/>",
           true},
          {"<path d=\"M18 13L22.2 14.4V17.6C22.2 19.8 20.6 21.4 18 22.4C15.4 21.4 13.8 19.8 13.8 17.6V14.4Z\" "
           "stroke-width=\"1.3\"/>"
           "<path d=\"M18 13L22.2 14.4V17.6C22.2 19.8 20.6 21.4 18 22.4Z\" " FILLED "/>"}}},
    };
    return glyphs;
}

#undef FILLED

QImage render(const Glyph& glyph, double pointSize, const QColor& color, double ratio) {
    const int side = qMax(1, qRound(pointSize * ratio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF target(0, 0, side, side);
        for (const Layer& layer : glyph) {
            QSvgRenderer renderer(QByteArray(svgHead) + layer.body + svgTail);
            painter.setCompositionMode(layer.erase ? QPainter::CompositionMode_DestinationOut
                                                   : QPainter::CompositionMode_SourceOver);
            renderer.render(&painter, target);
        }
        // Keep the shape's coverage, take the colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(target, color);
    }
    image.setDevicePixelRatio(ratio);
    return image;
}

// A finished image depends on nothing but these four, and the artwork never changes while the
// application runs: a new appearance, palette or screen asks with another colour or pixel ratio
// and so with another key, and the entries nobody asks for any more are the first to go.
struct RenderKey {
    QString name;
    double pointSize = 0;
    QRgba64 color;
    double ratio = 1;
    bool operator==(const RenderKey& other) const {
        return name == other.name && pointSize == other.pointSize && quint64(color) == quint64(other.color) &&
               ratio == other.ratio;
    }
};

size_t qHash(const RenderKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.name, key.pointSize, quint64(key.color), key.ratio);
}

// Bounded by the images' bytes: the whole interface at two pixel ratios and both appearances
// takes a small part of it.
QCache<RenderKey, QImage>& rendered() {
    static QCache<RenderKey, QImage> cache(2 * 1024 * 1024);
    return cache;
}

QMutex& renderedMutex() {
    static QMutex mutex;
    return mutex;
}

} // namespace

bool has(const QString& name) {
    return catalogue().contains(name);
}

QImage image(const QString& name, double pointSize, const QColor& color, double devicePixelRatio) {
    const auto found = catalogue().constFind(name);
    if (found == catalogue().constEnd() || pointSize <= 0)
        return {};
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Every dashboard update asks again for the same few dozen symbols; parsing their SVG layers
    // each time is most of its cost.
    const RenderKey key{name, pointSize, color.rgba64(), ratio};
    const QMutexLocker lock(&renderedMutex());
    if (const QImage* cached = rendered().object(key))
        return *cached;
    const QImage image = render(*found, pointSize, color, ratio);
    rendered().insert(key, new QImage(image), int(image.sizeInBytes()));
    return image;
}

} // namespace ui::Symbols
