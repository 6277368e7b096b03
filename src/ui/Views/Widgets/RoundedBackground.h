#pragma once

#include <QColor>
#include <QWidget>

// A widget on a filled rounded rectangle; a radius below 0 draws a capsule.
class RoundedBackground : public QWidget {
public:
    explicit RoundedBackground(double radius, QWidget* parent = nullptr);
    void setFill(const QColor& fill);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double m_radius;
    QColor m_fill = Qt::transparent;
};
