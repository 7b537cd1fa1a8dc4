/*
 * Moves a launch from state to state as events arrive, then runs the stored launch steps and
 * releases the held links. Each event method tests m_state before it acts, which is how events
 * that no longer fit are dropped. claimed() and applicationStarted() store the callbacks, so they
 * have to come before the host's answer. The icon request, the icon timeout and the first paint
 * all end in runSteps().
 */
#include "app/LaunchSequence.h"

#include "app/AppLog.h"

#include <QMetaEnum>
#include <QPointer>

#include <utility>

LaunchSequence::LaunchSequence(Options options, QObject *parent) : QObject(parent)
{
    m_sinceStart.start();
    m_iconWait.setSingleShot(true);
    m_iconWait.setInterval(options.longestIconWait);
    // Leaving the wait stops the timer; the state test also keeps a timeout from acting in any
    // other state.
    connect(&m_iconWait, &QTimer::timeout, this, [this] {
        if (m_state == State::WaitingForIcon)
            runSteps("the longest icon wait passed without the host asking");
    });
}

void LaunchSequence::claimed(std::function<void()> holdLinks, std::function<void()> releaseLinks)
{
    if (m_state != State::Idle)
        return;
    m_releaseLinks = std::move(releaseLinks);
    enter(State::Claimed, "links of later starts held until the launch steps have run");
    if (holdLinks)
        holdLinks();
}

void LaunchSequence::applicationStarted(std::function<void()> steps, PaintWatch watchPaint)
{
    // Idle is accepted too, for a start that never called claimed(). No release callback is stored
    // then, and runSteps() skips it.
    if (m_state != State::Idle && m_state != State::Claimed)
        return;
    m_steps = std::move(steps);
    m_watchPaint = std::move(watchPaint);
    enter(State::Application, "the tray icon starts; waiting for the host's answer");
}

void LaunchSequence::hostAnswered(bool hosted)
{
    if (m_state != State::Application)
        return; // only the first answer decides how the launch waits
    if (hosted) {
        enter(State::WaitingForIcon, "a host shows the icon");
        m_iconWait.start();
        return;
    }
    // The state must be entered before painted() can be called, since painted() does nothing in
    // any other state. Without a paint watch the launch steps therefore run within this call.
    enter(State::WaitingForPaint, "no host: the panel opens as the window");
    if (!m_watchPaint) {
        painted();
        return;
    }
    // The watch may outlive the sequence (it belongs to the window).
    m_watchPaint([self = QPointer<LaunchSequence>(this)] {
        if (self)
            self->painted();
    });
}

void LaunchSequence::iconRequested()
{
    // Application counts as waiting, so a request may come before hostAnswered(); the answer that
    // follows is then ignored.
    if (!waiting())
        return;
    m_iconWait.stop();
    enter(State::IconAsked, "the host asked for the icon; its answer goes out first");
    // The queued call lets the current turn of the event loop finish before the steps run. With
    // `this` as its context, it is dropped if the sequence is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_state == State::IconAsked)
                runSteps("the host has the icon");
        },
        Qt::QueuedConnection);
}

void LaunchSequence::painted()
{
    if (m_state == State::WaitingForPaint)
        runSteps("the window has been painted");
}

bool LaunchSequence::waiting() const
{
    switch (m_state) {
    case State::Application:
    case State::WaitingForIcon:
    case State::WaitingForPaint:
        return true;
    default:
        return false;
    }
}

void LaunchSequence::runSteps(const char *why)
{
    m_iconWait.stop();
    // Entered before the steps run, so an event that arrives while they do finds no waiting state
    // and cannot start them again.
    enter(State::Steps, why);
    if (m_steps)
        m_steps();
    if (m_releaseLinks)
        m_releaseLinks();
    enter(State::Released, "the launch steps have run; the links held back handed on");
}

void LaunchSequence::enter(State state, const char *why)
{
    // Set before the signal goes out, so a slot that calls state() reads the new state.
    m_state = state;
    qCDebug(lcApp).nospace() << "launch: " << QMetaEnum::fromType<State>().valueToKey(int(state))
                             << " at " << m_sinceStart.elapsed() << " ms: " << why;
    Q_EMIT stateEntered(state);
}
