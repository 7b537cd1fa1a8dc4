#include "platform/WindowActivation.h"

#include <QGuiApplication>
#include <QWindow>

namespace {
const char *const kTokenVariable = "XDG_ACTIVATION_TOKEN";
}

void activateWithToken(QWindow &window, const QString &token)
{
    // Qt's Wayland platform hands the token in this variable to the
    // compositor when the window asks for the focus, and then clears it; Qt
    // 6.4 has no public call that takes it. Without a token it asks the
    // compositor on its own, which may then only mark the window as wanting
    // attention.
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (wayland && !token.isEmpty())
        qputenv(kTokenVariable, token.toUtf8());
    window.requestActivate();
    if (wayland)
        qunsetenv(kTokenVariable); // used once, or not at all: never inherited
}

QString takeLaunchActivationToken()
{
    const QString token = qEnvironmentVariable(kTokenVariable);
    qunsetenv(kTokenVariable);
    return token;
}
