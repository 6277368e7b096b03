#pragma once

#include <QLabel>

// One line of text that ends in an ellipsis when it does not fit; text() keeps the whole text, and
// while the text is cut short the tooltip shows all of it.
class ElidingLabel final : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;
    void setFullText(const QString& text);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString shownText() const;
    void updateToolTip();
};
