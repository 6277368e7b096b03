#pragma once

#include <QVariantAnimation>
#include <QWidget>

class QGraphicsOpacityEffect;

// Shows and hides one section of a column without ever squeezing it. Showing first opens the
// section's room while the section is still transparent, then fades it in; hiding fades it out, then
// closes the room. The section is always laid out at its full height, so the box clips it only while
// it cannot be seen, and whatever follows in the column moves with the room, never over the section.
//
// The gap before the section belongs to the box (the column puts no spacing of its own before it), so
// it opens and closes with the room instead of jumping.
class RevealBox final : public QWidget {
    Q_OBJECT
public:
    RevealBox(QWidget* content, int leadingGap, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    // Shows or hides the section; without animation (or while the box is not on screen) at once.
    void setShown(bool shown, bool animated);
    bool isShownTarget() const { return m_target; }
    // 0 hidden, 1 shown; in between while it moves.
    double phase() const { return m_phase; }
    QVariantAnimation* animation() { return &m_animation; }

    // Share of the phase that opens or closes the room; the rest fades.
    static constexpr double roomShare = 0.55;
    static constexpr int durationMs = 350;
    static double roomFraction(double phase);
    static double opacity(double phase);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int fullHeight(int width) const;
    int contentHeight(int width) const;
    void apply(double phase);
    void placeContent();

    QWidget* m_content;
    int m_gap;
    bool m_target = true;
    double m_phase = 1;
    QGraphicsOpacityEffect* m_fade;
    QVariantAnimation m_animation;
};
