#pragma once

/// The kinds of window the panel can be: a popup by the tray icon (where the
/// application places its windows), a small floating panel the compositor
/// places (Wayland), or an ordinary window (no tray host to reach it by).
enum class PanelKind { Popup, Floating, Window };

/// How the panel is reached now, decided in this one place from what the
/// tray host says. Until the host's first answer the panel is the window but
/// nothing opens; without a host it is the window, opened once at start so the
/// application is never out of reach; with a host it is reached by the icon.
/// A host that goes away later opens nothing by itself (a start from the
/// launcher opens the panel); one that comes takes over from the window,
/// which then closes and stops being an ordinary window.
class PanelReach
{
public:
    enum class Host { Unknown, Absent, Present };

    /// What the panel must do for a change of the way it is reached.
    enum class Step {
        None,
        OpenWindow,   ///< the first answer, no host: open the window
        Close,        ///< the icon takes over an open panel: close it
        ReopenWindow, ///< the icon went while the panel was open: open it as the window
    };

    /// The host's news. `placesWindows`: whether the application places its
    /// windows (a popup) or the compositor does (a floating panel);
    /// `panelOpen`: whether the panel is open now. The kind changes to
    /// `kind()` before the step is taken.
    Step hostIs(Host host, bool placesWindows, bool panelOpen);

    PanelKind kind() const { return m_kind; }
    /// Whether the host's first answer has come.
    bool decided() const { return m_decided; }

    /// What the user's actions do with each kind, whatever came before it.
    static bool closesOnEscape(PanelKind kind) { return kind != PanelKind::Window; }
    static bool closesOnFocusLoss(PanelKind kind) { return kind != PanelKind::Window; }
    /// The icon's click closes an open panel (else it opens or raises it).
    static bool activateToggles(PanelKind kind) { return kind != PanelKind::Window; }

private:
    PanelKind m_kind = PanelKind::Window;
    bool m_decided = false;
};
