#pragma once

#include <QObject>

#include <initializer_list>
#include <vector>

class QSocketNotifier;

/// Turns UNIX signals into a Qt signal on the thread that made the notifier,
/// through a pipe that the signal handler writes to: the handler itself does
/// nothing else, and whatever a signal asks for runs in the event loop. Each
/// arrival carries CLOCK_MONOTONIC in nanoseconds as read inside the
/// handler, i.e. the moment it was delivered.
///
/// Several notifiers may live at once, each for its own signals. A signal
/// that a later notifier also catches goes to that one until it is
/// destroyed; destroying a notifier gives each of its signals back to what
/// caught it before (another notifier, or the action it had).
class SignalNotifier : public QObject
{
    Q_OBJECT

public:
    /// What to do with a signal this process was started with ignored (as
    /// `nohup` ignores SIGHUP, or a shell SIGINT for a job in the background).
    enum class IfIgnored { Catch, Leave };

    /// Catches `signalNumbers` from now on (SA_RESTART handlers; SIGCHLD
    /// only for children that end, not for those that stop).
    explicit SignalNotifier(std::initializer_list<int> signalNumbers,
                            IfIgnored ifIgnored = IfIgnored::Catch, QObject *parent = nullptr);
    ~SignalNotifier() override;

Q_SIGNALS:
    void received(int signalNumber, qint64 deliveredNs);

private:
    void readPipe();

    struct Caught;
    std::vector<Caught> m_caught;
    int m_fds[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
};
