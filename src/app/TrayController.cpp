#include "app/TrayController.h"

#include "app/MenuBarIcon.h"
#include "app/PanelWindow.h"
#include "panel/PanelContent.h"
#include "platform/AutostartService.h"
#include "platform/WindowActivation.h"

#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QTextStream>

#include <utility>

namespace {

// The sizes tray hosts pick from, besides the 18-point image and its double.
const QList<int> kTrayIconSides = {16, 18, 22, 24, 32, 36, 48, 64};

} // namespace

TrayController::TrayController(PanelWindow &panel, AutostartService &autostart,
                               std::function<void()> quit, std::unique_ptr<TrayIcon> icon,
                               QObject *parent)
    : QObject(parent), m_panel(panel), m_autostart(autostart), m_quit(std::move(quit)),
      m_icon(std::move(icon))
{
    m_menu = std::make_unique<QMenu>();
    // A host that shows the menu itself hands over its proof of the click
    // before the entry's event.
    connect(m_menu->addAction(tr("Open panel")), &QAction::triggered, this,
            [this] { openPanel(m_icon->takeActivationToken()); });
    m_startAtLogin = m_menu->addAction(tr("Start at login"));
    m_startAtLogin->setCheckable(true);
    connect(m_startAtLogin, &QAction::triggered, this, &TrayController::setStartAtLogin);
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayController::refreshStartAtLogin);
    refreshStartAtLogin();
    connect(m_menu->addAction(tr("Quit")), &QAction::triggered, this, [this] {
        if (m_quit)
            m_quit();
    });
    m_icon->setMenu(m_menu.get());
    m_icon->setToolTip(panelTitle(), tr("Click to open the panel"));
    connect(m_icon.get(), &TrayIcon::activated, this, &TrayController::toggleAt);
    connect(m_icon.get(), &TrayIcon::secondaryActivated, this, &TrayController::openAt);
    connect(m_icon.get(), &TrayIcon::contextMenuRequested, this, [this](QPoint at) {
        if (m_icon->placesWindows()) {
            m_menu->popup(at.isNull() ? QCursor::pos() : at);
            return;
        }
        // No place for a menu of our own: the panel has Quit.
        openPanel(m_icon->takeActivationToken());
    });
    connect(m_icon.get(), &TrayIcon::hostChanged, this, &TrayController::hostChanged);
    m_panel.setMode(m_reach.kind());
}

TrayController::~TrayController() = default;

void TrayController::start()
{
    refreshIcon();
    m_started = true;
    // Taken at once: the programs the app starts must not inherit it.
    m_launchToken = takeLaunchActivationToken();
    m_icon->start();
    hostChanged();
}

void TrayController::hostChanged()
{
    if (!m_started)
        return; // the start asks
    PanelReach::Host host = PanelReach::Host::Absent;
    if (m_icon->isHosted())
        host = PanelReach::Host::Present;
    else if (m_icon->isPending())
        host = PanelReach::Host::Unknown;
    const PanelReach::Step step =
        m_reach.hostIs(host, m_icon->placesWindows(), m_panel.isVisible());
    m_panel.setMode(m_reach.kind()); // an open panel of another kind closes
    switch (step) {
    case PanelReach::Step::None:
    case PanelReach::Step::Close:
        break;
    case PanelReach::Step::OpenWindow:
        // The first answer, no host: the window, so the app is within reach.
        openPanel(std::exchange(m_launchToken, QString()));
        break;
    case PanelReach::Step::ReopenWindow:
        // The icon went while the panel was open: it stays open as the window.
        openPanel();
        break;
    }
}

void TrayController::refreshIcon()
{
    m_icon->setIcon(makeTrayIcon(m_resourcesDir, kTrayIconSides));
}

QRect TrayController::anchorFor(const QPoint &at) const
{
    if (!at.isNull())
        return QRect(at, QSize(1, 1));
    return m_icon->geometry(); // empty when unknown: the panel takes the cursor
}

void TrayController::openPanel(const QString &activationToken)
{
    m_panel.openAt(anchorFor(QPoint()), activationToken);
}

void TrayController::togglePanel()
{
    m_panel.toggleAt(anchorFor(QPoint()));
}

void TrayController::openAt(const QPoint &at)
{
    m_panel.openAt(anchorFor(at), m_icon->takeActivationToken());
}

void TrayController::toggleAt(const QPoint &at)
{
    m_panel.toggleAt(anchorFor(at), m_icon->takeActivationToken());
}

void TrayController::refreshStartAtLogin()
{
    m_startAtLogin->setChecked(m_autostart.enabled());
}

void TrayController::setStartAtLogin(bool on)
{
    const WriteResult changed = m_autostart.setEnabled(on);
    refreshStartAtLogin();
    if (changed.ok())
        return;
    const QString &error = changed.errorText();
    QTextStream(stderr) << "vyre-runner: " << error << '\n';
    auto *box = new QMessageBox(QMessageBox::Warning, panelTitle(), error, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal); // the panel stays usable while it is up
    box->show();
    Q_EMIT startAtLoginFailed(error);
}
