#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QWidget>

class QScreen;
class QScrollArea;
class RunnerMenuView;

/// The window that holds the panel. As a popup it opens by the tray icon,
/// always wholly on screen, and closes on a click elsewhere or on Escape. As a
/// floating window (a tray icon where the compositor places windows, as on
/// Wayland) it is a small fixed-size window that the compositor places; it
/// closes on Escape and when it loses focus. As an ordinary window (when
/// there is no tray) it is shown and raised. Its size follows the panel's
/// content; content taller than the screen scrolls.
class PanelWindow : public QWidget
{
    Q_OBJECT

public:
    enum class Mode { Popup, Floating, Window };

    /// Takes `view` into the window.
    explicit PanelWindow(RunnerMenuView *view, Mode mode = Mode::Popup, QWidget *parent = nullptr);

    RunnerMenuView *view() const { return m_view; }
    QScrollArea *scrollArea() const { return m_scroll; }
    Mode mode() const { return m_mode; }
    /// Changes the kind of window. An open panel closes, except that it stays
    /// open when it becomes the ordinary window.
    void setMode(Mode mode);

    /// Opens the panel. As a popup it is placed next to `anchor`, the tray
    /// icon's geometry in global coordinates (empty when unknown: the mouse
    /// position stands in), on that screen.
    void openAt(const QRect &anchor);

    /// Closes an open panel and opens a closed one; a popup or floating panel
    /// that closed just now stays closed, since the click on the tray icon that
    /// reached us here is the one that closed it.
    void toggleAt(const QRect &anchor);

    /// Whether the panel was closed within the last few hundred milliseconds.
    bool closedJustNow() const;

Q_SIGNALS:
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool closesByItself() const { return m_mode != Mode::Window; }
    void fitToContent();
    void place();
    QScreen *targetScreen() const;

    RunnerMenuView *m_view;
    QScrollArea *m_scroll;
    Mode m_mode;
    QRect m_anchor;
    QElapsedTimer m_sinceClosed;
};
