/*
 * Runs dbus-daemon as a child process and reads its address from the first line it prints. start()
 * waits for that line, so address() can be used once it has returned true.
 */
#include "common/TestBus.h"

#include <QDeadlineTimer>

TestBus::~TestBus()
{
    stop();
}

bool TestBus::start(const QString &configFile)
{
    // Without --nofork the daemon could detach, and stop() would no longer reach it through
    // m_daemon.
    QStringList args{QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                     QStringLiteral("--print-address=1")};
    args.prepend(configFile.isEmpty() ? QStringLiteral("--session")
                                      : QStringLiteral("--config-file=") + configFile);
    m_daemon.start(QStringLiteral("dbus-daemon"), args);
    if (!m_daemon.waitForStarted()) {
        m_error = QStringLiteral("dbus-daemon is needed: ") + m_daemon.errorString();
        return false;
    }
    const QDeadlineTimer deadline(10'000);
    // One read may bring only part of the line, hence the loop; it also ends early when the daemon
    // exits.
    while (!m_daemon.canReadLine() && !deadline.hasExpired() &&
           m_daemon.state() == QProcess::Running)
        m_daemon.waitForReadyRead(int(deadline.remainingTime()));
    if (!m_daemon.canReadLine()) {
        m_error = QStringLiteral("dbus-daemon named no address");
        return false;
    }
    m_address = QString::fromLocal8Bit(m_daemon.readLine()).trimmed();
    return true;
}

void TestBus::stop()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(3000))
        m_daemon.kill();
    m_daemon.waitForFinished(3000);
}
