/*
 * Runs Xvfb as a child process and takes the display name from the first line it prints. start()
 * waits for that line, so display() can be used once it has returned true; stop() also runs from
 * the destructor.
 */
#include "common/TestXServer.h"

#include <QDeadlineTimer>

TestXServer::~TestXServer()
{
    stop();
}

bool TestXServer::start(QSize size)
{
    // Keeps the server's messages out of the output that is read for the display number, and
    // leaves them for the error text below.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"),
                    QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                    // Without it the server resets whenever its last client
                    // leaves, and a client that connects meanwhile is dropped.
                    QStringLiteral("-noreset")});
    if (!m_server.waitForStarted()) {
        m_error = QStringLiteral("Xvfb is needed: ") + m_server.errorString();
        return false;
    }
    const QDeadlineTimer deadline(20'000);
    while (!m_server.canReadLine() && !deadline.hasExpired() &&
           m_server.state() == QProcess::Running)
        m_server.waitForReadyRead(int(deadline.remainingTime()));
    if (!m_server.canReadLine()) {
        m_error = QStringLiteral("Xvfb named no display: ") +
                  QString::fromLocal8Bit(m_server.readAllStandardError());
        return false;
    }
    // The server prints the bare number, so 99 becomes ":99".
    m_display = QStringLiteral(":") + QString::fromLocal8Bit(m_server.readLine()).trimmed();
    return true;
}

void TestXServer::stop()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    // A server that ignores the polite request for three seconds is killed, and the last wait lets
    // QProcess see it end.
    if (!m_server.waitForFinished(3000))
        m_server.kill();
    m_server.waitForFinished(3000);
}
