#pragma once

#include <QColor>
#include <QWidget>

class QToolButton;

// The disclosure mark of the dock: pointing right while collapsed, down while expanded. A click
// toggles the dock like a click on its title.
class Chevron : public QWidget {
public:
    Chevron(QToolButton* toggle, QWidget* parent);
    void setColor(const QColor& color);

protected:
    void mousePressEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    QToolButton* m_toggle;
    QColor m_color = Qt::gray;
};
