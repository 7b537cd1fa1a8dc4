// A menu published over com.canonical.dbusmenu on a private session bus, read
// as a tray host reads it: every action as it is (label, enabled, visible,
// separator, check mark and its state), the changes announced as they happen,
// "opened" letting the menu refresh itself first, and "clicked" triggering.

#include "common/TestBus.h"
#include "platform/linux/tray/DBusMenuExporter.h"

#include <QAction>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <optional>

namespace {

// Both ends use these three names: the owner connection registers the service and publishes at the
// path, while call() and the signal connections address the same triple. A mismatch would leave
// the host waiting for signals that never match.
const QString kService = QStringLiteral("org.example.MenuOwner");
const QString kPath = QStringLiteral("/MenuBar");
const QString kInterface = QStringLiteral("com.canonical.dbusmenu");

// One menu entry as read from the wire. Properties at their default value may be left out, so an
// absent key means the default, not an error.
struct Entry
{
    int id = 0;
    QVariantMap props;
};

// Unpacks the second argument of a GetLayout reply; the first is the layout revision. The root
// arrives as a structure of id, properties and an array of children. Only the root's direct
// children are returned: their own children stay unread, so a submenu would show up as a plain
// entry.
QList<Entry> layoutChildren(const QDBusMessage &layoutReply)
{
    QList<Entry> out;
    const QDBusArgument arg = layoutReply.arguments().value(1).value<QDBusArgument>();
    int id = 0;
    QVariantMap props;
    arg.beginStructure();
    arg >> id >> props;
    arg.beginArray();
    while (!arg.atEnd()) {
        // Each array element is a variant wrapping a further structure, so it has to be unwrapped
        // into an argument of its own before its fields can be read.
        QDBusVariant v;
        arg >> v;
        const QDBusArgument child = v.variant().value<QDBusArgument>();
        Entry e;
        child.beginStructure();
        child >> e.id >> e.props;
        child.endStructure();
        out << e;
    }
    arg.endArray();
    arg.endStructure();
    return out;
}

} // namespace

/// Receives the menu's signals on the host's side.
class HostSide : public QObject
{
    Q_OBJECT
public:
    // Grows by one per signal, so a test compares it with a value taken earlier instead of
    // expecting an exact number.
    int layoutUpdates = 0;
    QList<QVariantMap> updatedProperties;

public Q_SLOTS:
    void layoutUpdated(uint, int) { ++layoutUpdates; }
    // Takes the raw message, so the array of structures needs no registered meta type. Only the
    // first argument, the changed values, is read; the list of removed properties is ignored.
    void itemsPropertiesUpdated(const QDBusMessage &message)
    {
        const QDBusArgument arg = message.arguments().value(0).value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            int id = 0;
            QVariantMap props;
            arg.beginStructure();
            arg >> id >> props;
            arg.endStructure();
            // The id travels beside the map, not in it. Storing it under "id" lets a test tell
            // which entry a change belongs to.
            props.insert(QStringLiteral("id"), id);
            updatedProperties << props;
        }
        arg.endArray();
    }
};

// Plays both sides in one process: m_owner publishes a QMenu and m_host reads it through real
// calls and signals over the private bus.
class TestDBusMenu : public QObject
{
    Q_OBJECT

    TestBus m_bus;
    // Optional because the connections can only be made once initTestCase() has started the bus
    // and knows its address.
    std::optional<QDBusConnection> m_owner, m_host;

    // Returns the reply or, after a failure or five seconds, an error message, so callers check
    // its type.
    QDBusMessage call(const QString &method, const QVariantList &args)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
        m.setArguments(args);
        // Both ends live in this thread: wait with the event loop running.
        return m_host->call(m, QDBus::BlockWithGui, 5000);
    }

    // Asks for the root (0), to unlimited depth (-1), with an empty name list meaning all
    // properties. A failed call gives an empty list, which the size checks then catch.
    QList<Entry> layout()
    {
        const QDBusMessage r = call(QStringLiteral("GetLayout"), {0, -1, QStringList()});
        return r.type() == QDBusMessage::ReplyMessage ? layoutChildren(r) : QList<Entry>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
        m_owner.emplace(QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("owner")));
        m_host.emplace(QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("host")));
        QVERIFY(m_owner->isConnected() && m_host->isConnected());
        QVERIFY(m_owner->registerService(kService));
    }

    // A connection closes only when its last reference is gone, so the members are dropped before
    // the names are disconnected, and the bus stops last.
    void cleanupTestCase()
    {
        m_owner.reset();
        m_host.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("owner"));
        QDBusConnection::disconnectFromBus(QStringLiteral("host"));
        m_bus.stop();
    }

    void mirrorsAnyActionAndItsChanges()
    {
        QMenu menu;
        QAction *open = menu.addAction(QStringLiteral("Open panel"));
        QAction *login = menu.addAction(QStringLiteral("Start at &login"));
        login->setCheckable(true);
        menu.addSeparator();
        QAction *quit = menu.addAction(QStringLiteral("Quit"));
        DBusMenuExporter exporter(&menu);
        QVERIFY(exporter.publish(*m_owner, kPath));

        HostSide host;
        QVERIFY(m_host->connect(kService, kPath, kInterface, QStringLiteral("LayoutUpdated"), &host,
                                SLOT(layoutUpdated(uint, int))));
        QVERIFY(m_host->connect(kService, kPath, kInterface,
                                QStringLiteral("ItemsPropertiesUpdated"), &host,
                                SLOT(itemsPropertiesUpdated(QDBusMessage))));

        QList<Entry> entries = layout();
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries[0].props.value("label").toString(), QStringLiteral("Open panel"));
        QVERIFY(!entries[0].props.contains("toggle-type"));
        // Qt marks the mnemonic with an ampersand, dbusmenu with an underscore.
        QCOMPARE(entries[1].props.value("label").toString(), QStringLiteral("Start at _login"));
        QCOMPARE(entries[1].props.value("toggle-type").toString(), QStringLiteral("checkmark"));
        QCOMPARE(entries[1].props.value("toggle-state").toInt(), 0);
        QCOMPARE(entries[2].props.value("type").toString(), QStringLiteral("separator"));
        QCOMPARE(entries[3].props.value("label").toString(), QStringLiteral("Quit"));
        const int loginId = entries[1].id;

        // The host opens the menu: the owner refreshes the check mark first,
        // and the host hears of the change.
        connect(&menu, &QMenu::aboutToShow, login, [login] { login->setChecked(true); });
        QCOMPARE(call(QStringLiteral("AboutToShow"), {0}).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY_WITH_TIMEOUT(!host.updatedProperties.isEmpty(), 5000);
        QCOMPARE(host.updatedProperties.last().value("id").toInt(), loginId);
        QCOMPARE(host.updatedProperties.last().value("toggle-state").toInt(), 1);
        QCOMPARE(layout()[1].props.value("toggle-state").toInt(), 1);

        // A click on the checkable entry toggles it.
        QSignalSpy toggled(login, &QAction::toggled);
        // The arguments are id, event name, variant data and timestamp; the timestamp must be
        // unsigned to match the signature.
        QCOMPARE(call(QStringLiteral("Event"), {loginId, QStringLiteral("clicked"),
                                                QVariant::fromValue(QDBusVariant(0)), uint(0)})
                     .type(),
                 QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(toggled.size(), 1, 5000);
        // The menu's refresh had left the entry checked, so a single toggle must leave it
        // unchecked.
        QVERIFY(!login->isChecked());

        // Disabled and hidden entries read as such; a click on them does nothing.
        host.updatedProperties.clear();
        open->setEnabled(false);
        QTRY_VERIFY_WITH_TIMEOUT(!host.updatedProperties.isEmpty(), 5000);
        QCOMPARE(host.updatedProperties.last().value("enabled").toBool(), false);
        quit->setVisible(false);
        QTRY_VERIFY_WITH_TIMEOUT(layout().value(3).props.value("visible", true).toBool() == false,
                                 5000);
        QSignalSpy opened(open, &QAction::triggered);
        call(QStringLiteral("Event"), {entries[0].id, QStringLiteral("clicked"),
                                       QVariant::fromValue(QDBusVariant(0)), uint(0)});
        // A signal that must not come cannot be waited for, so the loop runs briefly before the
        // count is read.
        QTest::qWait(100);
        QCOMPARE(opened.size(), 0);

        // An action added later: the layout changes and lists it.
        const int before = host.layoutUpdates;
        menu.addAction(QStringLiteral("Later"));
        QTRY_VERIFY_WITH_TIMEOUT(host.layoutUpdates > before, 5000);
        entries = layout();
        QCOMPARE(entries.size(), 5);
        QCOMPARE(entries.last().props.value("label").toString(), QStringLiteral("Later"));

        // m_owner outlives this method, while the menu and its exporter are locals, so the path is
        // released before they go.
        m_owner->unregisterObject(kPath);
    }
};

QTEST_MAIN(TestDBusMenu)
#include "tst_dbusmenu.moc"
