#include "platform/linux/tray/LinuxTrayIcon.h"

#include "platform/linux/tray/StatusNotifierItem.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <utility>

namespace {

const QString kAppId = QStringLiteral("vyre-runner");

// Whether a system tray manager owns the XEmbed tray selection now. Asking
// also makes the X11 platform follow that selection from then on.
bool xembedTrayPresent()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace

LinuxTrayIcon::LinuxTrayIcon(QObject *parent)
    : TrayIcon(parent), m_xcb(QGuiApplication::platformName() == QLatin1String("xcb")),
      m_waylandSession(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
{
}

LinuxTrayIcon::~LinuxTrayIcon() = default;

void LinuxTrayIcon::start()
{
    if (m_started)
        return;
    m_started = true;
    m_sni = new StatusNotifierItem(QDBusConnection::sessionBus(), kAppId, kAppId, {}, this);
    m_sni->setIcon(m_icon);
    m_sni->setToolTip(m_title, m_description);
    m_sni->setMenu(m_menu);
    connect(m_sni, &StatusNotifierItem::activationTokenProvided, this,
            [this](const QString &token) { m_activationToken = token; });
    connect(m_sni, &StatusNotifierItem::activated, this, &TrayIcon::activated);
    connect(m_sni, &StatusNotifierItem::secondaryActivated, this, &TrayIcon::secondaryActivated);
    connect(m_sni, &StatusNotifierItem::contextMenuRequested, this,
            &TrayIcon::contextMenuRequested);
    connect(m_sni, &StatusNotifierItem::registeredChanged, this, &LinuxTrayIcon::update);
    connect(m_sni, &StatusNotifierItem::watcherChanged, this, &LinuxTrayIcon::update);
    connect(m_sni, &StatusNotifierItem::iconRequested, this, &TrayIcon::iconRequested);
    if (!m_sni->start()) {
        delete m_sni; // no session bus: XEmbed alone
        m_sni = nullptr;
    }
    update();
}

bool LinuxTrayIcon::isPending() const
{
    return m_sni && m_sni->isRegistering() && !m_sni->isRegistered();
}

void LinuxTrayIcon::update()
{
    // A StatusNotifierWatcher wins: on X11 it usually also bridges XEmbed
    // icons, and one icon must not show twice.
    const bool sniWatcher = m_sni && m_sni->hasWatcher();
    const bool wantXembed = m_xcb && !sniWatcher;
    if (wantXembed && !m_trackingXembed) {
        m_trackingXembed = true;
        // The X11 platform reports each change of the tray selection's owner.
        // The native interface is a QObject whose class is not public; its
        // signal is reached by name.
        auto *native = reinterpret_cast<QObject *>(QGuiApplication::platformNativeInterface());
        if (native)
            connect(native, SIGNAL(systemTrayWindowChanged(QScreen *)), this,
                    SLOT(xembedTrayChanged(QScreen *)));
    }
    if (!wantXembed)
        m_xembed.reset();
    else if (!m_xembed && xembedTrayPresent())
        makeXembedIcon();

    const bool hosted = (m_sni && m_sni->isRegistered()) || m_xembed != nullptr;
    const bool pending = isPending();
    if (hosted != m_hosted || (m_wasPending && !pending)) {
        m_hosted = hosted;
        m_wasPending = pending;
        Q_EMIT hostChanged(hosted);
    }
    m_wasPending = pending;
}

void LinuxTrayIcon::xembedTrayChanged(QScreen *)
{
    if (!m_trackingXembed)
        return;
    // A new manager (or none): the old icon window belonged to the old one.
    m_xembed.reset();
    update();
}

void LinuxTrayIcon::makeXembedIcon()
{
    m_xembed = std::make_unique<QSystemTrayIcon>();
    m_xembed->setIcon(m_icon);
    m_xembed->setToolTip(m_title);
    m_xembed->setContextMenu(m_menu);
    connect(m_xembed.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    Q_EMIT activated(QPoint());
                else if (reason == QSystemTrayIcon::MiddleClick)
                    Q_EMIT secondaryActivated(QPoint());
            });
    m_xembed->show();
    // The tray manager embeds the icon's window, which draws itself.
    QMetaObject::invokeMethod(this, &TrayIcon::iconRequested, Qt::QueuedConnection);
}

void LinuxTrayIcon::setIcon(const QIcon &icon)
{
    m_icon = icon;
    if (m_sni)
        m_sni->setIcon(icon);
    if (m_xembed)
        m_xembed->setIcon(icon);
}

void LinuxTrayIcon::setToolTip(const QString &title, const QString &description)
{
    m_title = title;
    m_description = description;
    if (m_sni)
        m_sni->setToolTip(title, description);
    if (m_xembed)
        m_xembed->setToolTip(title);
}

void LinuxTrayIcon::setMenu(QMenu *menu)
{
    m_menu = menu;
    if (m_sni)
        m_sni->setMenu(menu);
    if (m_xembed)
        m_xembed->setContextMenu(menu);
}

QRect LinuxTrayIcon::geometry() const
{
    return m_xembed ? m_xembed->geometry() : QRect();
}

bool LinuxTrayIcon::placesWindows() const
{
    // Through Xwayland a popup gets no grab: neither Escape nor a click
    // elsewhere would reach it. There the compositor places the panel, as
    // for a Wayland client.
    return m_xcb && !m_waylandSession;
}

QString LinuxTrayIcon::takeActivationToken()
{
    return std::exchange(m_activationToken, QString());
}
