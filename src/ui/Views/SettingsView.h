#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class QComboBox;

namespace platform {
class Bundle;
class DefaultsStore;
} // namespace platform

namespace ui {

// A text that wraps to a limited number of lines, the last one elided, and always asks for the full
// height of the lines it shows (so its row grows instead of clipping the second line).
class WrappingLabel final : public QWidget {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString& text, int maximumLines, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    void setTextColor(const QColor& color);

    // The lines the text takes in the width, at most `maximumLines`; the last shown line is elided
    // when text remains.
    static QStringList wrappedLines(const QString& text, const QFont& font, int width, int maximumLines);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_text;
    int m_maximumLines;
    QColor m_color;
};

// A small switch-style toggle: a capsule track with a round knob.
class SwitchToggle final : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchToggle(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ui

// The settings panel: a title, one card of three rows (check interval, status item style, analytics
// switch) and the version footer. It reads the three settings from the user defaults when built and
// writes every edit straight back; it keeps no other state.
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 560;
    static constexpr int panelHeight = 446;
    static constexpr int pickerWidth = 118;

    static inline const QString checkEveryTitle = QStringLiteral("Check every");
    static inline const QString checkEverySubtitle =
        QStringLiteral("Background tests keep the menu bar status fresh.");
    static inline const QString menuBarStatusTitle = QStringLiteral("Menu bar status");
    static inline const QString menuBarStatusSubtitle =
        QStringLiteral("Keep it minimal, or show a short readiness label.");
    static inline const QString analyticsTitle = QStringLiteral("Share anonymous analytics");
    static inline const QString analyticsSubtitle =
        QStringLiteral("No network names, passwords, keys, host names, or raw IPs.");
    static inline const QString analyticsHelp = QStringLiteral("Turn anonymous product analytics on or off");

    // Bound to the installed platform's user defaults.
    explicit SettingsView(QWidget* parent = nullptr);
    // Bound to the given store; the footer reads the installed platform's bundle.
    explicit SettingsView(platform::DefaultsStore& store, QWidget* parent = nullptr);

    // "Version 2.0 (57)", "Version 2.0" when the build equals the short version, "Version Unknown"
    // when the short version is missing.
    static QString versionFooterText(const std::optional<QString>& shortVersion,
                                     const std::optional<QString>& buildVersion);
    static QString versionFooterText(const platform::Bundle& bundle);
    static QString versionFooterText();

    // The stored values as the view reads them, with the defaults used while a key is absent.
    static double checkEverySeconds(const platform::DefaultsStore& store);
    static QString menuBarStatusStyle(const platform::DefaultsStore& store);
    static bool analyticsCollectionEnabled(const platform::DefaultsStore& store);

    // The picker option a stored value selects: the exact match, or none.
    static std::optional<int> checkEveryOptionIndex(double seconds);
    static std::optional<int> menuBarStatusOptionIndex(const QString& style);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build();
    // Shows the stored values in the controls without writing them back.
    void showStoredValues();
    QWidget* makeRow(const QString& objectName, const QString& title, const QString& subtitle,
                     QWidget* control);
    QWidget* makeDivider();

    platform::DefaultsStore& m_store;
    QComboBox* m_checkEveryPicker = nullptr;
    QComboBox* m_menuBarStatusPicker = nullptr;
    ui::SwitchToggle* m_analyticsToggle = nullptr;
};
