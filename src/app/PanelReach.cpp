#include "app/PanelReach.h"

PanelReach::Step PanelReach::hostIs(Host host, bool placesWindows, bool panelOpen)
{
    if (host == Host::Unknown)
        return Step::None; // a registration under way changes nothing yet
    const bool first = !m_decided;
    m_decided = true;
    const PanelKind before = m_kind;
    if (host == Host::Present)
        m_kind = placesWindows ? PanelKind::Popup : PanelKind::Floating;
    else
        m_kind = PanelKind::Window;

    if (m_kind == PanelKind::Window) {
        if (first)
            return panelOpen ? Step::None : Step::OpenWindow;
        return before != PanelKind::Window && panelOpen ? Step::ReopenWindow : Step::None;
    }
    // Reached by the icon: an open panel of another kind closes; the next
    // click opens it as the new kind.
    return before != m_kind && panelOpen ? Step::Close : Step::None;
}
