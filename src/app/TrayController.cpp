#include "app/TrayController.h"

#include "app/MenuBarIcon.h"
#include "app/PanelWindow.h"
#include "panel/PanelContent.h"
#include "platform/AutostartService.h"

#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QTextStream>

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
    connect(m_menu->addAction(tr("Open panel")), &QAction::triggered, this,
            &TrayController::openPanel);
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
        if (m_icon->placesWindows())
            m_menu->popup(at.isNull() ? QCursor::pos() : at);
        else
            openPanel(); // no place for a menu of our own: the panel has Quit
    });
    connect(m_icon.get(), &TrayIcon::hostChanged, this, &TrayController::hostChanged);
    applyMode();
}

TrayController::~TrayController() = default;

void TrayController::start()
{
    refreshIcon();
    m_started = true;
    m_icon->start();
    if (!m_icon->isPending())
        hostChanged(m_icon->isHosted());
}

void TrayController::hostChanged(bool hosted)
{
    applyMode();
    if (!m_started || m_decided || m_icon->isPending())
        return;
    // The first answer: without a host the panel opens as the window. A host
    // that goes away later leaves the panel to a second start.
    m_decided = true;
    if (!hosted)
        openPanel();
}

void TrayController::applyMode()
{
    PanelWindow::Mode mode = PanelWindow::Mode::Window;
    if (m_icon->isHosted())
        mode = m_icon->placesWindows() ? PanelWindow::Mode::Popup : PanelWindow::Mode::Floating;
    if (mode != m_panel.mode())
        m_panel.setMode(mode); // the stand-in window closes once a host shows the icon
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

void TrayController::openPanel()
{
    m_panel.openAt(anchorFor(QPoint()));
}

void TrayController::togglePanel()
{
    m_panel.toggleAt(anchorFor(QPoint()));
}

void TrayController::openAt(const QPoint &at)
{
    m_panel.openAt(anchorFor(at));
}

void TrayController::toggleAt(const QPoint &at)
{
    m_panel.toggleAt(anchorFor(at));
}

void TrayController::refreshStartAtLogin()
{
    m_startAtLogin->setChecked(m_autostart.enabled());
}

void TrayController::setStartAtLogin(bool on)
{
    const std::optional<QString> error = m_autostart.setEnabled(on);
    refreshStartAtLogin();
    if (!error)
        return;
    QTextStream(stderr) << "vyre-runner: " << *error << '\n';
    auto *box = new QMessageBox(QMessageBox::Warning, panelTitle(), *error, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal); // the panel stays usable while it is up
    box->show();
    Q_EMIT startAtLoginFailed(*error);
}
