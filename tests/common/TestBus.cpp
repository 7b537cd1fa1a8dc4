/*
 * Runs a private dbus-daemon as a child process and reads back the address it prints. start()
 * picks or writes a configuration, launches the daemon and waits for its first output line; a
 * failure on the way leaves its reason in m_error. stop() ends the child, and the destructor goes
 * through it too.
 */
#include "common/TestBus.h"

#include <QDeadlineTimer>
#include <QFile>

TestBus::~TestBus()
{
    stop();
}

bool TestBus::start(const QString &configFile)
{
    QString config = configFile;
    if (config.isEmpty()) {
        // The session bus's own rules, less its service folders.
        config = m_configDir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!m_configDir.isValid() || !file.open(QIODevice::WriteOnly) ||
            file.write(
                R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)") < 0) {
            m_error = QStringLiteral("cannot write the bus configuration: ") + file.errorString();
            return false;
        }
    }
    // --nofork keeps the daemon itself as the child, so state() and terminate() act on the bus;
    // --print-address=1 puts the address on standard output, where canReadLine() looks.
    const QStringList args{QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")};
    m_daemon.start(QStringLiteral("dbus-daemon"), args);
    if (!m_daemon.waitForStarted()) {
        m_error = QStringLiteral("dbus-daemon is needed: ") + m_daemon.errorString();
        return false;
    }
    const QDeadlineTimer deadline(10'000);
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
    // Lets the destructor follow an explicit stop(), or a start() that did not succeed.
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(3000))
        m_daemon.kill();
    // Collects the child after kill(); returns at once when it has already finished.
    m_daemon.waitForFinished(3000);
}
