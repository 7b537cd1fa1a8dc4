#include "app/TrayController.h"

#include "app/MenuBarIcon.h"
#include "app/PanelWindow.h"
#include "panel/PanelContent.h"
#include "platform/AutostartService.h"

#include <QMenu>
#include <QMessageBox>
#include <QTextStream>

TrayController::TrayController(PanelWindow &panel, AutostartService &autostart,
                               std::function<void()> quit, bool trayAvailable, QObject *parent)
    : QObject(parent), m_panel(panel), m_autostart(autostart), m_quit(std::move(quit))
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
    if (trayAvailable) {
        m_tray = std::make_unique<QSystemTrayIcon>();
        m_tray->setToolTip(panelTitle());
        m_tray->setContextMenu(m_menu.get());
        connect(m_tray.get(), &QSystemTrayIcon::activated, this, &TrayController::handleActivation);
    }
    m_panel.setMode(trayAvailable ? PanelWindow::Mode::Popup : PanelWindow::Mode::Window);
}

TrayController::~TrayController() = default;

void TrayController::start()
{
    if (!m_tray) {
        openPanel();
        return;
    }
    refreshIcon();
    m_tray->show();
}

void TrayController::refreshIcon()
{
    if (m_tray)
        m_tray->setIcon(makeMenuBarIcon(m_resourcesDir));
}

QRect TrayController::iconGeometry() const
{
    return m_tray ? m_tray->geometry() : QRect();
}

void TrayController::openPanel()
{
    m_panel.openAt(iconGeometry());
}

void TrayController::togglePanel()
{
    m_panel.toggleAt(iconGeometry());
}

void TrayController::handleActivation(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        togglePanel();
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
