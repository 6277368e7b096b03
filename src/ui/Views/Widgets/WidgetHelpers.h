#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

// Small helpers the dashboard's widgets are built with.
namespace ui::widgets {

void setTextColor(QWidget* widget, const QColor& color);
// Draws the named symbol into the label and remembers the name, so the label can be asked what it shows.
void setSymbol(QLabel* label, const QString& name, double pointSize, const QColor& color);
QIcon symbolIcon(const QString& name, double pointSize, const QColor& color, double dpr);
QLabel* makeLabel(const QString& objectName, const QFont& font, QWidget* parent = nullptr);
// A layout without margins, installed on `owner`.
QHBoxLayout* row(int spacing, QWidget* owner);
QVBoxLayout* column(int spacing, QWidget* owner);

} // namespace ui::widgets
