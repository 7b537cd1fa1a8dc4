#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

/// A private X server for one test (Xvfb) on a display number it picks
/// itself from the free ones. Ended when the object goes.
class TestXServer
{
public:
    TestXServer() = default;
    ~TestXServer();
    TestXServer(const TestXServer &) = delete;
    TestXServer &operator=(const TestXServer &) = delete;

    /// Starts the server with one screen of `size` at 24 bits. False when
    /// Xvfb cannot be run or names no display within 20 s; errorString()
    /// says why.
    bool start(QSize size = {1280, 800});
    /// ":N", for DISPLAY.
    QString display() const { return m_display; }
    QString errorString() const { return m_error; }
    void stop();

private:
    QProcess m_server;
    QString m_display;
    QString m_error;
};
