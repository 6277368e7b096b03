#include "ui/Views/Widgets/WidgetHelpers.h"

#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace ui::widgets {

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void setSymbol(QLabel* label, const QString& name, double pointSize, const QColor& color) {
    const QImage image = ui::Symbols::image(name, pointSize, color, label->devicePixelRatioF());
    label->setPixmap(QPixmap::fromImage(image));
    label->setProperty("symbol", name);
}

QIcon symbolIcon(const QString& name, double pointSize, const QColor& color, double dpr) {
    return QIcon(QPixmap::fromImage(ui::Symbols::image(name, pointSize, color, dpr)));
}

QLabel* makeLabel(const QString& objectName, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setFont(font);
    return label;
}

QHBoxLayout* row(int spacing, QWidget* owner) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* column(int spacing, QWidget* owner) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace ui::widgets
