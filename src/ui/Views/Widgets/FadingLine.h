#pragma once

#include <QLabel>
#include <QVariantAnimation>

// A line of the overview. A new identity brings the line in anew: it fades in while it settles
// from a few points lower.
class FadingLine : public QLabel {
public:
    FadingLine(const QString& objectName, double offset, QWidget* parent = nullptr);

    void present(const QString& identity, const QString& text);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double m_offset;
    double m_progress = 1;
    QVariantAnimation m_animation;
};
