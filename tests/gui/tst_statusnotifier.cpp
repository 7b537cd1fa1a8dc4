// The tray icon as a StatusNotifierItem: the real application on a real X
// server (Xvfb) and a private session bus (dbus-daemon) with a small
// StatusNotifierWatcher standing in for the tray host. The item registers
// with a watcher that is there, with one that comes after the application,
// and again with one that restarts or loses it; it describes itself as hosts read it; its
// dbusmenu lists "Open panel" and "Quit" and "Quit" ends the application with
// status 0; Activate opens the panel next to the point the host reported,
// wholly on screen, and closes it again.

#include "common/FakeStatusNotifierWatcher.h"
#include "common/Fixtures.h"
#include "common/TestBus.h"
#include "common/TestXServer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <climits>
#include <optional>

namespace {

const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
// The X server is started with this size, and the on-screen checks and the corner clicks are
// computed from it, so all of them change together: the bottom-right click is (1274, 796).
constexpr int kScreenW = 1280;
constexpr int kScreenH = 800;

// One (iiay) structure of an icon property: width, height, then the pixels row by row without
// padding, four bytes each.
struct Pixmap
{
    int w = 0, h = 0;
    QByteArray bytes;
};

// Reads an a(iiay) array from where the argument stands and leaves it just behind the array. The
// argument is a read cursor that moves although it is const, so passing it by reference lets the
// tooltip's reader carry on with the next member. An empty array gives an empty list.
QList<Pixmap> readPixmaps(const QDBusArgument &arg)
{
    QList<Pixmap> out;
    arg.beginArray();
    while (!arg.atEnd()) {
        Pixmap p;
        arg.beginStructure();
        arg >> p.w >> p.h >> p.bytes;
        arg.endStructure();
        out << p;
    }
    arg.endArray();
    return out;
}

// The id is what a later Event call must send back. In dbusmenu a property with its default value
// may be left out, so readers of props supply the default themselves, as with "enabled".
struct MenuEntry
{
    int id = 0;
    QVariantMap props;
};

/// The entries of a GetLayout answer's root, read off the wire by hand.
QList<MenuEntry> readLayoutChildren(const QDBusArgument &arg)
{
    QList<MenuEntry> out;
    // The root's id and properties are read only to move the cursor on to the array of children.
    int rootId = -1;
    QVariantMap rootProps;
    arg.beginStructure();
    arg >> rootId >> rootProps;
    arg.beginArray();
    while (!arg.atEnd()) {
        // D-Bus has no recursive types, so each child comes wrapped in a variant that holds the
        // same (ia{sv}av) structure again. Unwrapping it gives a second argument with a cursor of
        // its own.
        QDBusVariant v;
        arg >> v;
        const QDBusArgument child = v.variant().value<QDBusArgument>();
        MenuEntry e;
        child.beginStructure();
        child >> e.id >> e.props;
        child.endStructure(); // its own children are not read
        out << e;
    }
    arg.endArray();
    arg.endStructure();
    return out;
}

} // namespace

class TestStatusNotifier : public QObject
{
    Q_OBJECT

    TestBus m_bus;
    TestXServer m_x;
    QProcess m_app;
    // Filled in by initTestCase once both servers run. env() reads them, so nothing may be started
    // through it earlier.
    QString m_address, m_display;
    QTemporaryDir m_home;
    // Optional because the connection needs the bus address, which is known only after the bus has
    // started.
    std::optional<QDBusConnection> m_conn;
    // Replaces XDG_DATA_DIRS for the application. While it is empty, the machine's own value is
    // inherited.
    QString m_dataDirs;

    // Built anew at each call, so a change of m_dataDirs counts from the next start. xdotool gets
    // the same environment, which makes it look at the test's X server and not at the desktop the
    // tests are run from.
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), m_display);
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        // Left in place, these would let the session the tests run in choose Qt's platform theme
        // or offer Wayland, and the results would differ from machine to machine.
        e.remove(QStringLiteral("WAYLAND_DISPLAY"));
        e.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        e.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
        const QString home = m_home.path();
        // With folders of its own the application neither reads nor changes the user's settings.
        // The menu test relies on this too: "Start at login" is expected to be off whatever the
        // user has in the real autostart folder.
        e.insert(QStringLiteral("HOME"), home + "/home");
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), home + "/config");
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + "/runtime");
        e.insert(QStringLiteral("XDG_STATE_HOME"), home + "/state");
        e.insert(QStringLiteral("XDG_CACHE_HOME"), home + "/cache");
        e.insert(QStringLiteral("MOKU_STATE_DIR"), home + "/moku");
        if (!m_dataDirs.isEmpty())
            e.insert(QStringLiteral("XDG_DATA_DIRS"), m_dataDirs);
        return e;
    }

    // Blocks for up to 10 seconds. The exit status is not looked at: a search without a match and
    // a tool that fails both end as empty or useless text, which visiblePanel() takes as no
    // window.
    QString xdotool(const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    /// The application's visible window at least 300 wide (the panel), or an empty rect.
    QRect visiblePanel()
    {
        // One window id per line. Skipping empty parts matters when nothing is found: the list is
        // then empty, instead of holding one empty id.
        const QStringList ids =
            xdotool({"search", "--onlyvisible", "--pid", QString::number(m_app.processId())})
                .split(u'\n', Qt::SkipEmptyParts);
        for (const QString &id : ids) {
            const QString shell = xdotool({"getwindowgeometry", "--shell", id});
            // Picks a number out of lines such as WIDTH=320. The minus sign is allowed for a
            // window that starts left of or above the screen. A missing key gives 0, so a window
            // that vanished after the search has width 0 and is passed over.
            const auto value = [&](const char *key) {
                return QRegularExpression(QString::fromLatin1(key) + QStringLiteral("=(-?\\d+)"))
                    .match(shell)
                    .captured(1)
                    .toInt();
            };
            const QRect r(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
            if (r.width() >= 300)
                return r;
        }
        return {};
    }

    void startApp()
    {
        fixtures::turnOffUpdateChecks(m_home.path() + "/config");
        m_app.setProcessEnvironment(env());
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.start(QString::fromLocal8Bit(qgetenv("VYRE_RUNNER_BIN")), {});
        QVERIFY(m_app.waitForStarted());
    }

    // Asks politely first and kills after 5 seconds. The last wait collects a killed process,
    // because the same QProcess cannot be started again while it still counts as running. A
    // process that already ended, as after "Quit", needs none of this.
    void stopApp()
    {
        if (m_app.state() == QProcess::NotRunning)
            return;
        m_app.terminate();
        if (!m_app.waitForFinished(5000))
            m_app.kill();
        m_app.waitForFinished(3000);
    }

    /// The bus name of the application's item, once a watcher holds it.
    QString itemService(const FakeStatusNotifierWatcher &watcher)
    {
        // Cuts an object path off the name: "name/path" gives "name", and a name without a slash
        // stays whole.
        const QString name = watcher.lastService();
        return name.section(u'/', 0, 0);
    }

    /// How a watcher's entry names the application's item: "path" (by the
    /// object's path, under the connection's unique name), "name" (by a
    /// well-known name of its own), or nothing (not the application's item).
    QString registeredAs(const QString &item)
    {
        const QString name = item.section(u'/', 0, 0);
        const QDBusReply<uint> pid = m_conn->interface()->servicePid(name);
        if (!pid.isValid() || qint64(pid.value()) != m_app.processId())
            return {};
        if (name.startsWith(u':'))
            return item == name + kItemPath ? QStringLiteral("path") : QString();
        return item == name && name.startsWith(QStringLiteral("org.kde.StatusNotifierItem-"))
                   ? QStringLiteral("name")
                   : QString();
    }

    // The arguments go out with exactly the types they have in the list, so callers must pass int,
    // uint or a wrapped variant as the method's signature asks. An error or a timeout comes back
    // as a message of another type, which is why callers check type(). The event loop does not run
    // while this waits.
    QDBusMessage call(const QString &service, const QString &path, const QString &interface,
                      const QString &method, const QVariantList &args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
        m.setArguments(args);
        return m_conn->call(m, QDBus::Block, 10000);
    }

    QVariantMap itemProperties(const QString &service)
    {
        const QDBusMessage reply =
            call(service, kItemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("GetAll"), {kItemInterface});
        // After a failed call the map is empty, and the caller's first property comparison fails.
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {};
        // Only the outer map is unpacked. Structured values such as IconPixmap and ToolTip remain
        // QDBusArguments for the caller to read by hand.
        return qdbus_cast<QVariantMap>(reply.arguments().value(0).value<QDBusArgument>());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A missing tool fails the whole run here, with the tool's name as the message, instead of
        // as a timeout in some later test.
        for (const char *tool : {"Xvfb", "xdotool", "dbus-daemon"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        QVERIFY(QFileInfo(QString::fromLocal8Bit(qgetenv("VYRE_RUNNER_BIN"))).isExecutable());
        QVERIFY(m_home.isValid());
        for (const char *d : {"home", "config", "state", "cache", "moku"})
            QVERIFY(QDir(m_home.path()).mkpath(QString::fromLatin1(d)));
        QVERIFY(QDir().mkpath(m_home.path() + "/runtime"));
        // The XDG rules want the runtime folder open to its owner only, and Qt complains about
        // other permissions.
        QFile::setPermissions(m_home.path() + "/runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
        m_address = m_bus.address();
        // A named connection keeps the test's calls apart from the process's default session bus.
        // cleanupTestCase closes it by the same name.
        m_conn.emplace(QDBusConnection::connectToBus(m_address, QStringLiteral("test")));
        QVERIFY(m_conn->isConnected());
        QVERIFY2(m_x.start({kScreenW, kScreenH}), qPrintable(m_x.errorString()));
        m_display = m_x.display();
    }

    // Runs after each data row, also when a check has returned early from the test, so the next
    // startApp() finds the process free.
    void cleanup() { stopApp(); }

    void cleanupTestCase()
    {
        // The connection closes only when the last handle to it is gone, so this one is released
        // before the name is dropped, and both before the bus stops.
        m_conn.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("test"));
        m_x.stop();
        m_bus.stop();
    }

    // The watcher is there first; the item registers and reads as hosts expect.
    void properties_data()
    {
        QTest::addColumn<bool>("themeIcon");
        QTest::newRow("no themed icon installed") << false;
        QTest::newRow("themed icon installed") << true;
    }

    void properties()
    {
        QFETCH(bool, themeIcon);
        // The application sees only this data folder: the machine's own
        // installed icons do not count.
        QTemporaryDir data;
        m_dataDirs = data.path();
        if (themeIcon) {
            const QString theme = data.path() + "/icons/hicolor";
            QVERIFY(QDir().mkpath(theme + "/64x64/apps"));
            QFile index(theme + "/index.theme");
            QVERIFY(index.open(QIODevice::WriteOnly));
            index.write("[Icon Theme]\nName=Hicolor\nDirectories=64x64/apps\n\n"
                        "[64x64/apps]\nSize=64\nType=Fixed\n");
            index.close();
            QVERIFY(QFile::copy(QStringLiteral(VYRE_SOURCE_DIR "/resources/VYREBrandIcon.png"),
                                theme + "/64x64/apps/vyre-runner.png"));
        }
        FakeStatusNotifierWatcher watcher(m_address);
        QVERIFY(watcher.start());
        startApp();
        QTRY_VERIFY_WITH_TIMEOUT(watcher.registrations() == 1, 10000);
        // A first registration is by the object's path.
        QCOMPARE(registeredAs(watcher.lastService()), QStringLiteral("path"));
        const QString service = itemService(watcher);

        const QVariantMap p = itemProperties(service);
        QCOMPARE(p.value("Id").toString(), QStringLiteral("vyre-runner"));
        QCOMPARE(p.value("Title").toString(), QStringLiteral("VYRE Desktop Runner"));
        QCOMPARE(p.value("Category").toString(), QStringLiteral("ApplicationStatus"));
        QCOMPARE(p.value("Status").toString(), QStringLiteral("Active"));
        QCOMPARE(p.value("ItemIsMenu").toBool(), false);
        QCOMPARE(p.value("Menu").value<QDBusObjectPath>().path(), QStringLiteral("/MenuBar"));
        QCOMPARE(p.value("IconName").toString(),
                 themeIcon ? QStringLiteral("vyre-runner") : QString());

        // The brand image at each size, ARGB in network byte order.
        const QList<Pixmap> pixmaps = readPixmaps(p.value("IconPixmap").value<QDBusArgument>());
        QList<int> sides;
        for (const Pixmap &pm : pixmaps) {
            QCOMPARE(pm.w, pm.h);
            QCOMPARE(pm.bytes.size(), qsizetype(pm.w) * pm.h * 4);
            sides << pm.w;
        }
        QCOMPARE(sides, (QList<int>{16, 22, 24, 32, 48, 64}));
        const Pixmap &big = pixmaps.last();
        const QImage brand = QImage(QStringLiteral(VYRE_SOURCE_DIR "/resources/VYREBrandIcon.png"))
                                 .scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!brand.isNull());
        for (const QPoint at : {QPoint(32, 32), QPoint(20, 40), QPoint(45, 18)}) {
            const qsizetype i = (qsizetype(at.y()) * 64 + at.x()) * 4;
            const QRgb wire = qFromBigEndian<quint32>(big.bytes.constData() + i);
            const QRgb expected = brand.pixel(at);
            QVERIFY2(qAbs(qAlpha(wire) - qAlpha(expected)) <= 8 &&
                         qAbs(qRed(wire) - qRed(expected)) <= 8 &&
                         qAbs(qGreen(wire) - qGreen(expected)) <= 8 &&
                         qAbs(qBlue(wire) - qBlue(expected)) <= 8,
                     qPrintable(QStringLiteral("%1,%2: %3 vs %4")
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(wire, 8, 16)
                                    .arg(expected, 8, 16)));
        }

        // The tooltip: (icon name, pixmaps, title, description).
        const QDBusArgument tip = p.value("ToolTip").value<QDBusArgument>();
        QString tipIcon, tipTitle, tipText;
        tip.beginStructure();
        tip >> tipIcon;
        const QList<Pixmap> tipPixmaps = readPixmaps(tip);
        tip >> tipTitle >> tipText;
        tip.endStructure();
        QCOMPARE(tipTitle, QStringLiteral("VYRE Desktop Runner"));
        QVERIFY(!tipText.isEmpty());
        QCOMPARE(tipPixmaps.size(), pixmaps.size());
        m_dataDirs.clear();
    }

    // Started before any host, the application shows its window; a watcher
    // that appears gets the item, and the window gives way to the icon. A
    // watcher that restarts gets it again.
    void lateAndRestartingWatcher()
    {
        FakeStatusNotifierWatcher watcher(m_address);
        startApp();
        QRect window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = visiblePanel()).isEmpty(), 20000);
        QCOMPARE(window.width(), 320);

        QElapsedTimer sinceHost;
        sinceHost.start();
        QVERIFY(watcher.start());
        QTRY_VERIFY_WITH_TIMEOUT(watcher.registrations() >= 1, 10000);
        qInfo("watcher appeared -> item registered: %lld ms", watcher.msToFirstRegistration());
        QTRY_VERIFY_WITH_TIMEOUT(visiblePanel().isEmpty(), 10000);

        for (int restart = 1; restart <= 2; ++restart) {
            watcher.stop();
            // Gone from the bus (and so, in the bus's order, for the app)
            // before the host comes back.
            QTRY_VERIFY(!m_conn->interface()
                             ->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"))
                             .value());
            QVERIFY(watcher.start());
            QTRY_VERIFY_WITH_TIMEOUT(watcher.registrations() >= 1, 10000);
            qInfo("restart %d: watcher back -> item registered: %lld ms", restart,
                  watcher.msToFirstRegistration());
            QCOMPARE(registeredAs(watcher.items().value(0)), QStringLiteral("path"));
        }
        QVERIFY(visiblePanel().isEmpty()); // no host change opened the window again
    }

    // A watcher that loses the item while the application runs gets it
    // again, under a name of its own, and no window opens meanwhile: the
    // application counts the item as hosted throughout. (Every way of
    // losing it, and what the item does then, is tested on the item itself
    // in tst_trayregistration, with its waits shortened.)
    void lossOpensNoWindow()
    {
        FakeStatusNotifierWatcher watcher(m_address);
        QVERIFY(watcher.start());
        startApp();
        QTRY_VERIFY_WITH_TIMEOUT(watcher.registrations() >= 1, 10000);
        const QString item = watcher.lastService();
        QVERIFY(!item.isEmpty());
        watcher.dropItem(item, true);
        QVERIFY(watcher.items().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(watcher.items().size() == 1, 10000);
        QCOMPARE(registeredAs(watcher.items().constFirst()), QStringLiteral("name"));
        QVERIFY(visiblePanel().isEmpty());
    }

    // On X11 the host's click point places the panel: next to it, on screen.
    void activateToggles_data()
    {
        QTest::addColumn<QPoint>("click");
        QTest::addColumn<bool>("beside"); // the panel is placed beside the point
        QTest::newRow("bottom-right corner") << QPoint(kScreenW - 6, kScreenH - 4) << true;
        QTest::newRow("top-left corner") << QPoint(3, 5) << true;
        QTest::newRow("top edge, middle") << QPoint(640, 12) << true;
        // Any caller on the bus may send any numbers: the panel still goes on
        // screen (and no arithmetic on them overflows; the sanitizer build
        // ends the app if one does).
        QTest::newRow("smallest numbers") << QPoint(INT_MIN, INT_MIN) << false;
        QTest::newRow("largest numbers") << QPoint(INT_MAX, INT_MAX) << false;
    }

    void activateToggles()
    {
        QFETCH(QPoint, click);
        QFETCH(bool, beside);
        FakeStatusNotifierWatcher watcher(m_address);
        QVERIFY(watcher.start());
        startApp();
        QTRY_VERIFY_WITH_TIMEOUT(watcher.registrations() == 1, 10000);
        const QString service = itemService(watcher);
        // Right after the registration an empty result would prove little. The pause gives a
        // window that opens by mistake time to appear.
        QTest::qWait(300);
        QVERIFY(visiblePanel().isEmpty());

        // Two ints go out as the signature "ii". The reply says only that the call was taken, so
        // the panel itself is polled for.
        QDBusMessage r = call(service, kItemPath, kItemInterface, QStringLiteral("Activate"),
                              {click.x(), click.y()});
        QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
        QRect panel;
        QTRY_VERIFY_WITH_TIMEOUT(!(panel = visiblePanel()).isEmpty(), 10000);
        const QString facts = QStringLiteral("panel %1,%2 %3x%4, click %5,%6")
                                  .arg(panel.x())
                                  .arg(panel.y())
                                  .arg(panel.width())
                                  .arg(panel.height())
                                  .arg(click.x())
                                  .arg(click.y());
        // QRect counts its last pixel as inside, so the right edge may be at most 1279 and the
        // bottom edge at most 799.
        QVERIFY2(QRect(0, 0, kScreenW, kScreenH).contains(panel), qPrintable(facts));
        QCOMPARE(panel.width(), 320);
        // Beside the point: horizontally over it, vertically just past it.
        if (beside) {
            // For the click at (1274, 796) a panel 320 wide must start between 955 and 960 to
            // cover x and stay on screen, and its bottom edge must lie from 784 to 795. For the
            // click at (640, 12) the top edge must lie from 13 to 24.
            QVERIFY2(panel.left() <= click.x() && panel.right() >= click.x(), qPrintable(facts));
            if (click.y() < kScreenH / 2)
                QVERIFY2(panel.top() > click.y() && panel.top() <= click.y() + 12,
                         qPrintable(facts));
            else
                QVERIFY2(panel.bottom() < click.y() && panel.bottom() >= click.y() - 12,
                         qPrintable(facts));
        }

        // Sets the second Activate apart from the first, as a separate click that closes the open
        // panel.
        QTest::qWait(400);
        r = call(service, kItemPath, kItemInterface, QStringLiteral("Activate"),
                 {click.x(), click.y()});
        QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY_WITH_TIMEOUT(visiblePanel().isEmpty(), 10000);
    }

    // The menu over dbusmenu: the entries as the host lists them, and "Quit".
    void menuQuitEndsTheApplication()
    {
        FakeStatusNotifierWatcher watcher(m_address);
        QVERIFY(watcher.start());
        startApp();
        QTRY_VERIFY_WITH_TIMEOUT(watcher.registrations() == 1, 10000);
        const QString service = itemService(watcher);
        const QString menuIface = QStringLiteral("com.canonical.dbusmenu");
        const QString menuPath = QStringLiteral("/MenuBar");

        // Hosts call this before they show a menu, so that the application can bring its entries
        // up to date. 0 is the id of the root.
        QDBusMessage r = call(service, menuPath, menuIface, QStringLiteral("AboutToShow"), {0});
        QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
        // From the root, to any depth (-1), with no names listed, which asks for all properties.
        r = call(service, menuPath, menuIface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
        QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
        // The answer is a revision number and then the layout. The exact signature is checked
        // first because readLayoutChildren() reads the second argument blindly in that shape.
        QCOMPARE(r.signature(), QStringLiteral("u(ia{sv}av)"));
        const QList<MenuEntry> entries =
            readLayoutChildren(r.arguments().value(1).value<QDBusArgument>());
        QStringList labels;
        int quitId = -1;
        for (const MenuEntry &e : entries) {
            // Separators have no label and would upset the list compared below.
            if (e.props.value("type").toString() == QLatin1String("separator"))
                continue;
            labels << e.props.value("label").toString();
            QVERIFY(e.props.value("enabled", true).toBool());
            if (e.props.value("label").toString() == QLatin1String("Quit"))
                quitId = e.id;
            // The login entry is a check item, off in this fresh HOME.
            if (e.props.value("label").toString() == QLatin1String("Start at login")) {
                QCOMPARE(e.props.value("toggle-type").toString(), QStringLiteral("checkmark"));
                QCOMPARE(e.props.value("toggle-state").toInt(), 0);
            }
        }
        // This also vouches for quitId: with "Quit" in the list it is no longer -1.
        QCOMPARE(labels, (QStringList{"Open panel", "Start at login", "Quit"}));

        // The signature is "isvu": id, event name, data, timestamp. Without the QDBusVariant
        // wrapper the data would go out as a plain int, and the timestamp has to be unsigned.
        r = call(
            service, menuPath, menuIface, QStringLiteral("Event"),
            {quitId, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), uint(0)});
        QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
        QVERIFY(m_app.waitForFinished(10000));
        // Checked before the exit code, which means something only after a normal exit.
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }
};

QTEST_MAIN(TestStatusNotifier)
#include "tst_statusnotifier.moc"
