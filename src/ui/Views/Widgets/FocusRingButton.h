#pragma once

#include "ui/AppPalette.h"

#include <QToolButton>

class QPainter;
class QRectF;

namespace ui {

// The ring around a control that has the keyboard focus: the accent colour, 1.5 wide, rounded.
void paintFocusRing(QPainter& painter, const QRectF& bounds, ColorScheme scheme);

// A borderless tool button of the dashboard: reached with Tab, pressed with Space, Return or Enter,
// and ringed while it has the focus. A mouse click does not take the focus.
class FocusRingButton final : public QToolButton {
    Q_OBJECT
public:
    explicit FocusRingButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace ui
