#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

/// A private bus for one test (dbus-daemon), so nothing the test registers
/// reaches the user's own session and nothing there disturbs the test: it
/// starts no service of the machine's on demand (a call to a name nobody owns
/// fails at once, not after the bus tried to start, say, a notification
/// daemon installed here). Ended when the object goes.
class TestBus
{
public:
    TestBus() = default;
    ~TestBus();
    TestBus(const TestBus &) = delete;
    TestBus &operator=(const TestBus &) = delete;

    /// Starts a session bus without service activation, or one with
    /// `configFile` as its configuration when given. False when dbus-daemon cannot be run or names
    /// no address within 10 s; errorString() says why.
    bool start(const QString &configFile = {});
    /// The address to connect to (QDBusConnection::connectToBus, or
    /// DBUS_SESSION_BUS_ADDRESS for a child).
    QString address() const { return m_address; }
    QString errorString() const { return m_error; }
    void stop();

private:
    QTemporaryDir m_configDir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};
