#pragma once

#include "app/PanelReach.h"

#include <QElapsedTimer>
#include <QRect>
#include <QWidget>

#include <chrono>
#include <functional>

class QScreen;
class QScrollArea;
class RunnerMenuView;

/// The window that holds the panel. As a popup it opens by the tray icon,
/// always wholly on screen, and closes on a click elsewhere or on Escape. As a
/// floating window (a tray icon where the compositor places windows, as on
/// Wayland) it is a small fixed-size window without a title bar, framed by
/// the style, that the compositor places; it closes on Escape and when it
/// loses focus. As an ordinary window (when there is no tray) it is shown and
/// raised. Which of these closes how is PanelReach's rule. Its size follows
/// the panel's content; content taller than the screen scrolls.
class PanelWindow : public QWidget
{
    Q_OBJECT

public:
    using Mode = PanelKind;

    using ViewFactory = std::function<RunnerMenuView *()>;

    /// How long after the user closed the panel a toggle leaves it closed:
    /// the click on the tray icon that closed a popup arrives as a toggle too.
    static constexpr std::chrono::milliseconds kReopenGuard{300};

    /// Takes `view` into the window.
    explicit PanelWindow(RunnerMenuView *view, Mode mode = Mode::Popup, QWidget *parent = nullptr);
    /// Builds its view with `makeView` when it is first needed: at the first
    /// opening, or at buildView(), whichever comes first. Laying out the
    /// panel's content takes a while; the application puts its icon in the
    /// tray first.
    explicit PanelWindow(ViewFactory makeView, Mode mode = Mode::Popup, QWidget *parent = nullptr);

    /// Builds the view now, if it is not built yet.
    void buildView();
    /// The panel's content; null until it is built.
    RunnerMenuView *view() const { return m_view; }
    QScrollArea *scrollArea() const { return m_scroll; }
    Mode mode() const { return m_mode; }
    /// Changes the kind of window. An open panel closes first (this is no
    /// close by the user: no reopen guard), and the next open shows the new
    /// kind from scratch.
    void setMode(Mode mode);

    /// Opens the panel and gives it the focus. As a popup it is placed next to
    /// `anchor`, the tray icon's geometry in global coordinates (empty when
    /// unknown: the mouse position stands in), on that screen.
    /// `activationToken`, when the desktop handed one over, lets the window
    /// take the focus where the compositor asks for proof (Wayland).
    void openAt(const QRect &anchor, const QString &activationToken = {});

    /// Closes an open panel and opens a closed one, where the icon's click
    /// toggles (PanelReach); a panel that closed just now stays closed, since
    /// the click on the tray icon that reached us here is the one that closed it.
    void toggleAt(const QRect &anchor, const QString &activationToken = {});

    /// Whether the panel was closed within the last kReopenGuard.
    bool closedJustNow() const;

Q_SIGNALS:
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    /// The frame drawn around a floating panel (no title bar, no window frame).
    int border() const { return m_mode == Mode::Floating ? 1 : 0; }
    void fitToContent();
    void place();
    QScreen *targetScreen() const;

    ViewFactory m_makeView;
    RunnerMenuView *m_view = nullptr;
    QScrollArea *m_scroll;
    Mode m_mode;
    QRect m_anchor;
    QElapsedTimer m_sinceClosed;
};
