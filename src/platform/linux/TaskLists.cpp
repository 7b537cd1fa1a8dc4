/*
 * Takes a window out of the desktop's task lists, or puts it back, by the means the running
 * platform offers. On X11 it rewrites the window's state property at once; on Wayland it attaches
 * a child object to the window that makes a plasma surface on exposure and drops it on hide. The
 * X11 atoms and the Wayland shell are looked up once and kept in statics that all windows share.
 * Other platforms, and servers without the needed support, leave the window as it is.
 */
#include "platform/TaskLists.h"

#include "plasma-shell-client-protocol.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// ---- X11: the window's _NET_WM_STATE, set while it is unmapped. Qt keeps
// what it finds there when it adds its own states at the next map.

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    // The 0 lets the server create an atom it does not know yet, so XCB_ATOM_NONE comes back only
    // when the request failed.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    // xcb hands over replies allocated with malloc, hence free as the deleter.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

void setX11Skips(QWindow &window, bool shown)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    // winId() creates the native window if there is none yet, so the property can be set before
    // the first show.
    const auto id = xcb_window_t(window.winId());
    // Atoms last as long as the X server: asked for once, not at each showing.
    static const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    static const std::array<xcb_atom_t, 2> skips{
        internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
        internAtom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    if (state == XCB_ATOM_NONE || std::count(skips.begin(), skips.end(), XCB_ATOM_NONE) > 0)
        return;

    // The property is replaced as a whole below, so the present atoms are read first; otherwise
    // states set by others would be lost.
    std::vector<xcb_atom_t> atoms;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 1024);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    // A property that does not exist comes back with another type and format 0, which leaves the
    // list empty.
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto *data = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
        // The length is in bytes and an atom takes four: 12 bytes are 3 atoms.
        atoms.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
    }
    // Each atom is searched for anew because erase and push_back invalidate iterators. Hiding
    // turns {ABOVE, SKIP_TASKBAR} into {ABOVE, SKIP_TASKBAR, SKIP_PAGER} without a duplicate;
    // showing turns that into {ABOVE}.
    for (const xcb_atom_t skip : skips) {
        const auto found = std::find(atoms.begin(), atoms.end(), skip);
        if (shown && found != atoms.end())
            atoms.erase(found);
        else if (!shown && found == atoms.end())
            atoms.push_back(skip);
    }
    if (atoms.empty())
        xcb_delete_property(connection, id, state);
    else
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                            uint32_t(atoms.size()), atoms.data());
    // xcb only buffers requests; this sends them now.
    xcb_flush(connection);
}

// ---- Wayland: KWin's plasma shell, bound once on a queue of our own (it
// sends nothing this code listens to), so Qt's dispatching never sees it.

void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface,
              uint32_t version)
{
    // Called for each global the compositor announces. The match is stored through data, the
    // address of plasmaShell()'s static. Binding above the announced version is a protocol error,
    // hence the minimum: 8 offered binds 5, 3 offered binds 3.
    if (std::strcmp(interface, org_kde_plasma_shell_interface.name) != 0)
        return;
    // Skipping the switcher needs version 5.
    *static_cast<org_kde_plasma_shell **>(data) = static_cast<org_kde_plasma_shell *>(
        wl_registry_bind(registry, name, &org_kde_plasma_shell_interface, std::min(version, 5u)));
}

// Has nothing to do, but must exist: libwayland aborts when an event arrives for a null listener
// entry.
void onGlobalRemoved(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemoved};

/// The compositor's org_kde_plasma_shell, or null where there is none.
org_kde_plasma_shell *plasmaShell(wl_display *display)
{
    // Remembers the display rather than the shell, so that a compositor without a plasma shell is
    // asked only once too.
    static wl_display *boundOn = nullptr;
    static org_kde_plasma_shell *shell = nullptr;
    if (boundOn == display)
        return shell;
    boundOn = display;
    wl_event_queue *queue = wl_display_create_queue(display);
    // New proxies inherit the queue of the one that makes them. Through the wrapper the registry
    // starts out on our queue, while the display Qt uses keeps its own; the shell bound from the
    // registry follows.
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
    wl_registry *registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry, &kRegistryListener, &shell);
    // Waits until the compositor has announced its globals, so onGlobal() has run and shell is
    // either set or stays null.
    wl_display_roundtrip_queue(display, queue);
    // The shell outlives its registry. The queue is kept because the shell and the surfaces made
    // from it stay attached to it.
    wl_registry_destroy(registry);
    return shell;
}

/// Keeps a shown window's plasma surface, made once the window's surface is
/// there (its first exposure after a show, before anything is drawn) and
/// given up when it hides.
class PlasmaSkips : public QObject
{
    Q_OBJECT

public:
    // As a child of the window it is found again by setWaylandSkips() and is deleted with the
    // window.
    explicit PlasmaSkips(QWindow &window) : QObject(&window), m_window(&window)
    {
        window.installEventFilter(this);
    }
    ~PlasmaSkips() override { release(); }

    // Turning this off acts at once, while turning it on waits for the next expose event.
    void setWanted(bool wanted)
    {
        m_wanted = wanted;
        if (!wanted)
            release();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window)
            return false;
        // Expose events also come when a window stops being exposed, and repeatedly while it is
        // shown: isExposed() sorts out the first, !m_surface keeps the others from making a second
        // plasma surface.
        if (event->type() == QEvent::Expose && m_wanted && !m_surface && m_window->isExposed())
            make();
        else if (event->type() == QEvent::Hide)
            release();
        // The filter only watches; the window still gets the event.
        return false;
    }

private:
    void make()
    {
        QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
        auto *display =
            static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display"));
        auto *surface =
            static_cast<wl_surface *>(native->nativeResourceForWindow("surface", m_window));
        org_kde_plasma_shell *shell = display ? plasmaShell(display) : nullptr;
        if (!shell || !surface)
            return;
        m_surface = org_kde_plasma_shell_get_surface(shell, surface);
        org_kde_plasma_surface_set_skip_taskbar(m_surface, 1);
        // The surface has the version the shell was bound with. Sending a request newer than that
        // is a protocol error, which ends the connection, so on version 3 only the taskbar is
        // skipped.
        if (org_kde_plasma_surface_get_version(m_surface) >= 5)
            org_kde_plasma_surface_set_skip_switcher(m_surface, 1);
        wl_display_flush(display);
    }

    void release()
    {
        if (m_surface)
            org_kde_plasma_surface_destroy(m_surface);
        // Lets the next exposure make a new surface, and the destructor run after a hide without
        // destroying twice.
        m_surface = nullptr;
    }

    QPointer<QWindow> m_window;
    org_kde_plasma_surface *m_surface = nullptr;
    bool m_wanted = false;
};

void setWaylandSkips(QWindow &window, bool shown)
{
    // Direct children only, as a child window may carry a PlasmaSkips of its own.
    auto *skips = window.findChild<PlasmaSkips *>(QString(), Qt::FindDirectChildrenOnly);
    // A window that was never hidden from the lists has nothing to undo and gets no filter.
    if (!skips && shown)
        return;
    if (!skips)
        skips = new PlasmaSkips(window);
    skips->setWanted(!shown);
}

} // namespace

void setShownInTaskLists(QWindow &window, bool shown)
{
    const QString platform = QGuiApplication::platformName();
    // Names such as "wayland-egl" exist beside "wayland", hence the prefix test below.
    if (platform == QLatin1String("xcb"))
        setX11Skips(window, shown);
    else if (platform.startsWith(QLatin1String("wayland")))
        setWaylandSkips(window, shown);
}

#include "TaskLists.moc"
