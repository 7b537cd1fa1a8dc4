#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

/// Turns UNIX signals into a Qt signal on the main thread (through a pipe
/// written by the signal handler). Each arrival carries CLOCK_MONOTONIC in
/// nanoseconds as read inside the handler, i.e. the moment it was delivered.
/// Meant for measurement aids; one instance per process.
class SignalNotifier : public QObject
{
    Q_OBJECT

public:
    /// Catches `signalNumbers` from now on (SA_RESTART handlers).
    explicit SignalNotifier(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~SignalNotifier() override;

Q_SIGNALS:
    void received(int signalNumber, qint64 deliveredNs);

private:
    void readPipe();

    int m_fds[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
};
