/*
 * Stands in for a tray icon without touching the desktop: what the application sets lands in
 * public fields for the test to read, and the answers it gets come from values the test chose.
 */
#pragma once

#include "platform/TrayIcon.h"

#include <QMenu>
#include <QPointer>

#include <utility>

/// A tray icon whose host the test controls: present or not, and whether
/// the application may place its windows.
class FakeTrayIcon : public TrayIcon
{
    Q_OBJECT

public:
    explicit FakeTrayIcon(bool hosted, bool placesWindows = true)
        : m_hosted(hosted), m_places(placesWindows)
    {
    }

    bool isHosted() const override { return m_hosted; }
    bool isPending() const override { return false; }
    void start() override { started = true; }
    void setIcon(const QIcon &i) override { icon = i; }
    void setToolTip(const QString &t, const QString &) override { title = t; }
    void setMenu(QMenu *m) override { menu = m; }
    QRect geometry() const override { return iconGeometry; }
    bool placesWindows() const override { return m_places; }
    // Hands the token out once: the exchange leaves an empty string behind for the next call.
    QString takeActivationToken() override { return std::exchange(activationToken, QString()); }

    void setHosted(bool hosted)
    {
        // Stored before the signal, so a slot that calls isHosted() sees the new value.
        m_hosted = hosted;
        Q_EMIT hostChanged(hosted);
    }

    bool started = false;
    QIcon icon;
    QString title;
    // Becomes null by itself when the menu is deleted.
    QPointer<QMenu> menu;
    QRect iconGeometry;
    QString activationToken;

private:
    bool m_hosted;
    bool m_places;
};
