#pragma once

#include "platform/desktop/Desktop.h"

#include <QPointer>
#include <QWidget>
#include <vector>

namespace platform {

// A popover that only records: shows with their anchors, closes, and the content it holds.
class SimPopover final : public Popover {
    Q_OBJECT
public:
    struct ShowCall {
        QRectF anchor;
        Edge edge;
    };
    ~SimPopover() override;

    void setContent(QWidget* content) override;
    bool isShown() const override { return m_shown; }
    void show(const QRectF& anchorOnScreen, Edge preferredEdge) override;
    void performClose() override;
    // The window system closing it because the user clicked elsewhere.
    void closeFromOutside();
    // A click on the anchor that the popover took for itself.
    void clickAnchor(StatusItemEvent::Type type = StatusItemEvent::Type::leftMouseUp,
                     bool controlKey = false);

    QWidget* content() const { return m_content; }
    std::vector<ShowCall> showCalls;
    int closeRequests = 0;

private:
    void close();
    bool m_shown = false;
    QPointer<QWidget> m_content;
};

} // namespace platform
