#include "platform/desktop/linux/LinuxDesktopPieces.h"

#include <QClipboard>
#include <QGuiApplication>

namespace platform::linuxdesktop {

namespace {

// The desktop clipboard through Qt. Without a GUI application there is no clipboard to write to.
class LinuxPasteboard final : public Pasteboard {
public:
    void clearContents() override {
        if (QClipboard* clipboard = board())
            clipboard->clear(QClipboard::Clipboard);
    }
    void setString(const QString& text) override {
        if (QClipboard* clipboard = board())
            clipboard->setText(text, QClipboard::Clipboard);
    }

private:
    static QClipboard* board() { return qGuiApp ? QGuiApplication::clipboard() : nullptr; }
};

} // namespace

std::shared_ptr<Pasteboard> makePasteboard() {
    return std::make_shared<LinuxPasteboard>();
}

} // namespace platform::linuxdesktop
