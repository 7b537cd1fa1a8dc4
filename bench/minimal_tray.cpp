// The smallest Qt Widgets tray application: a QSystemTrayIcon with a
// one-entry menu, nothing else. The baseline of icon_ready_ratio
// (bench_icon.sh).

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QCoreApplication::quit);
    QPixmap image(22, 22);
    image.fill(Qt::darkCyan);
    QSystemTrayIcon icon{QIcon(image)};
    icon.setToolTip(QStringLiteral("Minimal tray"));
    icon.setContextMenu(&menu);
    icon.show();
    return app.exec();
}
