#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

/// The order in which the application launches, from the instance claim to
/// the release of links from later starts:
///
///   Claimed            links of later starts are held back
///   Application        the tray icon is started; the host's answer awaited
///   WaitingForIcon     a host shows the icon: until it asks for the image,
///                      or the longest icon wait passes (a host that never asks)
///   WaitingForPaint    no host: until the window has been painted once
///   IconAsked          the host asked: its answer goes out in this turn of
///                      the event loop, the launch steps run in the next
///   Steps              the launch steps (and this start's own links)
///   Released           the links held back are handed on, in order
///
/// A host that asks for the image launches from any waiting state, so an
/// icon that reaches a host first is never held up by a wait. Whatever comes
/// twice or late changes nothing: the launch steps run once and the links are
/// released once, after them. The sequence owns no widget: what each state
/// does is handed in by whoever wires it to the real parts.
class LaunchSequence : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Idle,
        Claimed,
        Application,
        WaitingForIcon,
        WaitingForPaint,
        IconAsked,
        Steps,
        Released,
    };
    Q_ENUM(State)

    struct Options
    {
        /// How long a host that shows the icon may take to ask for it.
        std::chrono::milliseconds longestIconWait{500};
    };

    /// Runs `painted` once the window shown without a host has been painted.
    using PaintWatch = std::function<void(std::function<void()> painted)>;

    explicit LaunchSequence(QObject *parent = nullptr) : LaunchSequence(Options(), parent) {}
    explicit LaunchSequence(Options options, QObject *parent = nullptr);

    // The events, in the order a launch normally sees them.

    /// The start claimed the instance: `holdLinks` runs now, `releaseLinks`
    /// once the launch steps have run.
    void claimed(std::function<void()> holdLinks, std::function<void()> releaseLinks);
    /// The application is up and its tray icon starting: `steps` are the
    /// launch steps; `watchPaint` is asked to report the window's first paint
    /// (drawn and flushed) when no host shows the icon.
    void applicationStarted(std::function<void()> steps, PaintWatch watchPaint);
    /// The host's first answer: whether one shows the icon (later answers are
    /// the tray's business, not the launch's).
    void hostAnswered(bool hosted);
    /// The host asked for the icon's image (or took an icon it draws).
    void iconRequested();

    State state() const { return m_state; }

Q_SIGNALS:
    /// Each state as it is entered.
    void stateEntered(LaunchSequence::State state);

private:
    void enter(State state, const char *why);
    void runSteps(const char *why);
    bool waiting() const;
    void painted();

    State m_state = State::Idle;
    QElapsedTimer m_sinceStart;
    QTimer m_iconWait;
    std::function<void()> m_releaseLinks;
    std::function<void()> m_steps;
    PaintWatch m_watchPaint;
};
