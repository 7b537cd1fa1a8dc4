#pragma once

#include "platform/Resources.h"

#include <QIcon>
#include <QList>
#include <QString>

/// The tray icon: the brand image from `resourcesDir` drawn into 18 x 18
/// (device-independent; pixmaps of 18 x 18 and 36 x 36), stretched to fill,
/// in full colour. When the file is missing or does not decode, the
/// application's icon is drawn the same way instead. Nothing is cached.
QIcon makeMenuBarIcon(const QString &resourcesDir = applicationResourcesDir());

/// The same drawing at each of `sides` pixels, for tray hosts that pick the
/// size they show (16 to 64 pixels on Linux panels).
QIcon makeTrayIcon(const QString &resourcesDir, const QList<int> &sides);

/// The application's icon when nothing else supplies one: the window icon
/// set on the application, else the theme's "vyre-runner" icon, else a drawn one.
QIcon applicationIcon();
