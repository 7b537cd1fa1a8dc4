// The tray item's registration with a StatusNotifierWatcher, in this process:
// the item on its own connection to a private bus, a small watcher on
// another, and every wait of the item shortened to milliseconds. The item
// registers with each new watcher by its path; after a loss under a new
// well-known name, giving up the one before once the watcher has the new;
// by its path again where the host never read it; and it backs off while
// the watcher refuses it. Only the published interface is on the bus.

#include "common/FakeStatusNotifierWatcher.h"
#include "common/TestBus.h"
#include "platform/linux/tray/StatusNotifierItem.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QFile>
#include <QIcon>
#include <QLoggingCategory>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>
#include <optional>

namespace {

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

StatusNotifierItemOptions fastOptions()
{
    StatusNotifierItemOptions o;
    o.callTimeoutMs = 2000;
    o.listChecksMs = {0, 20, 60};
    o.hostReadMs = 120;
    o.firstRetryMs = 10;
    o.maxRetryMs = 50;
    return o;
}

// The debug lines of the tray's category, collected while a test runs.
QStringList g_trayLines;
QtMessageHandler g_previousHandler = nullptr;

void collectTrayLines(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (context.category && QByteArray(context.category) == "vyre.tray")
        g_trayLines << text;
    else
        g_previousHandler(type, context, text);
}

/// The members ("method Name", "signal Name", "property Name") of each
/// interface an introspection document describes.
QMap<QString, QStringList> interfaceMembers(const QByteArray &document)
{
    QMap<QString, QStringList> out;
    QXmlStreamReader xml(document);
    QString current;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.attributes().value(QLatin1String("name")).toString();
        if (xml.name() == QLatin1String("interface"))
            current = name;
        else if (xml.name() == QLatin1String("method") || xml.name() == QLatin1String("signal") ||
                 xml.name() == QLatin1String("property"))
            out[current] << xml.name().toString() + u' ' + name;
    }
    for (QStringList &members : out)
        members.sort();
    return out;
}

/// Counts the item's signals as a host receives them off the bus.
class BusSignals : public QObject
{
    Q_OBJECT

public:
    QStringList received;

public Q_SLOTS:
    void note(const QDBusMessage &message) { received << message.member(); }
};

} // namespace

class TestTrayRegistration : public QObject
{
    Q_OBJECT

    TestBus m_bus;
    int m_connections = 0;
    QString m_itemConnection;
    std::optional<QDBusConnection> m_observer;

    /// A connection of its own for each item: its unique name is the item's.
    QDBusConnection itemBus()
    {
        m_itemConnection = QStringLiteral("item-%1").arg(++m_connections);
        return QDBusConnection::connectToBus(m_bus.address(), m_itemConnection);
    }

    /// How a watcher's entry names `item`: "path" (by the object's path,
    /// under the connection's unique name), "name" (by a well-known name of
    /// its own), or nothing.
    static QString registeredAs(const QString &entry, const QDBusConnection &item)
    {
        if (entry == item.baseService() + QLatin1String(StatusNotifierItem::kItemPath))
            return QStringLiteral("path");
        const QString prefix = QStringLiteral("org.kde.StatusNotifierItem-%1-")
                                   .arg(QCoreApplication::applicationPid());
        if (entry.startsWith(prefix) && !entry.contains(u'/') &&
            item.interface()->serviceOwner(entry).value() == item.baseService())
            return QStringLiteral("name");
        return {};
    }

    bool nameOnBus(const QString &name) const
    {
        return m_observer->interface()->isServiceRegistered(name).value();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
        m_observer.emplace(QDBusConnection::connectToBus(m_bus.address(), "observer"));
        QVERIFY(m_observer->isConnected());
    }

    void cleanup()
    {
        if (g_previousHandler) {
            qInstallMessageHandler(g_previousHandler);
            g_previousHandler = nullptr;
            QLoggingCategory::setFilterRules(QString());
        }
        g_trayLines.clear();
        if (!m_itemConnection.isEmpty())
            QDBusConnection::disconnectFromBus(std::exchange(m_itemConnection, QString()));
    }

    void cleanupTestCase()
    {
        m_observer.reset();
        QDBusConnection::disconnectFromBus("observer");
        m_bus.stop();
    }

    // Every watcher the item meets gets it once, by its path, and keeps it:
    // one that is there first, one that comes later, one that restarts, one
    // that takes the name over from another; listed by path or as GNOME's
    // extension lists it.
    void eachWatcherGetsItByPath_data()
    {
        QTest::addColumn<bool>("listsWithAt");
        QTest::newRow("listed as name/path") << false;
        QTest::newRow("listed as name@/path") << true;
    }

    void eachWatcherGetsItByPath()
    {
        QFETCH(bool, listsWithAt);
        FakeStatusNotifierWatcher first(m_bus.address());
        FakeStatusNotifierWatcher successor(m_bus.address());
        first.setListsWithAt(listsWithAt);
        successor.setListsWithAt(listsWithAt);
        const QDBusConnection bus = itemBus();
        StatusNotifierItem item(bus, "vyre-runner", {}, fastOptions());
        QSignalSpy watcherChanged(&item, &StatusNotifierItem::watcherChanged);
        QVERIFY(item.start());
        QCOMPARE(item.state(), StatusNotifierItem::State::NoWatcher);
        QVERIFY(!item.hasWatcher());

        // Each of them: registered once by path, kept through every look.
        const auto keptByPath = [&](FakeStatusNotifierWatcher &watcher) {
            QTRY_COMPARE(item.state(), StatusNotifierItem::State::Kept);
            QCOMPARE(watcher.registrations(), 1);
            QCOMPARE(registeredAs(watcher.registered().value(0), bus), QStringLiteral("path"));
            QVERIFY(item.isRegistered());
            QCOMPARE(item.serviceName(), bus.baseService());
        };

        QVERIFY(first.start(FakeStatusNotifierWatcher::Name::Yield));
        keptByPath(first);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(watcherChanged.size(), 1);
        QCOMPARE(watcherChanged.at(0).at(0).toBool(), true);

        first.stop();
        QTRY_COMPARE(item.state(), StatusNotifierItem::State::NoWatcher);
        QVERIFY(!item.isRegistered());
        QCOMPARE(watcherChanged.size(), 2);
        QVERIFY(first.start(FakeStatusNotifierWatcher::Name::Yield));
        keptByPath(first);
        if (QTest::currentTestFailed())
            return;

        // The name changes owner without a gap: a new watcher all the same.
        QVERIFY(successor.start(FakeStatusNotifierWatcher::Name::TakeOver));
        QTRY_COMPARE(successor.registrations(), 1);
        keptByPath(successor);
        QCOMPARE(watcherChanged.size(), 3); // present throughout
    }

    // A watcher that loses the item (it announces it unregistered, or never
    // lists it) gets it again under a well-known name of its own, and keeps
    // it; the lines of the tray's category tell the loss and the new name.
    void lossTakesNewName_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("watcher announces the item unregistered") << true;
        QTest::newRow("watcher answers the registration but never lists it") << false;
    }

    void lossTakesNewName()
    {
        QFETCH(bool, announced);
        QLoggingCategory::setFilterRules(QStringLiteral("vyre.tray.debug=true"));
        g_previousHandler = qInstallMessageHandler(collectTrayLines);
        FakeStatusNotifierWatcher watcher(m_bus.address());
        QVERIFY(watcher.start());
        if (!announced)
            watcher.loseNextRegistrations(1);
        const QDBusConnection bus = itemBus();
        StatusNotifierItem item(bus, "vyre-runner", {}, fastOptions());
        QVERIFY(item.start());
        QTRY_VERIFY(watcher.registrations() >= 1);
        if (announced) {
            QTRY_COMPARE(item.state(), StatusNotifierItem::State::Kept);
            watcher.dropItem(watcher.registered().constFirst(), true);
        }
        QTRY_COMPARE(watcher.registrations(), 2);
        QTRY_COMPARE(item.state(), StatusNotifierItem::State::Kept);
        const QStringList names = watcher.registered();
        QCOMPARE(names.size(), 2);
        QCOMPARE(registeredAs(names.at(0), bus), QStringLiteral("path"));
        QCOMPARE(registeredAs(names.at(1), bus), QStringLiteral("name"));
        QCOMPARE(item.serviceName(), names.at(1));
        QCOMPARE(watcher.items(), QStringList{names.at(1)});

        const QString lines = g_trayLines.join(u'\n');
        QVERIFY2(lines.contains(announced ? "announced unregistered" : "not in the watcher's list"),
                 qPrintable(lines));
        QVERIFY2(lines.contains("took the name " + names.at(1)), qPrintable(lines));
        QVERIFY2(lines.contains("registering (after a loss, under a new name) as " + names.at(1)),
                 qPrintable(lines));
    }

    // A host that lists the item and never reads its icon is given it again
    // by its path (the one copy the host has, not a second one beside it);
    // once a registration is read, the item stays as it is.
    void unreadRegistersAgainByPath()
    {
        FakeStatusNotifierWatcher watcher(m_bus.address());
        QVERIFY(watcher.start());
        watcher.setReadsIcons(false);
        const QDBusConnection bus = itemBus();
        StatusNotifierItem item(bus, "vyre-runner", {}, fastOptions());
        QVERIFY(item.start());
        QTRY_VERIFY(watcher.registrations() >= 2);
        watcher.setReadsIcons(true);
        QTRY_COMPARE(item.state(), StatusNotifierItem::State::Kept);
        const QStringList names = watcher.registered();
        QVERIFY(names.size() >= 2);
        for (const QString &name : names)
            QCOMPARE(registeredAs(name, bus), QStringLiteral("path"));
        QCOMPARE(watcher.items(), QStringList{names.constFirst()});
    }

    // A host that fails to set the item up and then fails again whenever that
    // name registers (or keeps a broken copy under it) is given the item under
    // a new name at the very next registration, and keeps it. Lost again, the
    // item takes another name and gives up the one before only once the
    // watcher has the new one.
    void lostItemTakesNewName_data()
    {
        QTest::addColumn<FakeStatusNotifierWatcher::Broken>("broken");
        QTest::newRow("host reads every property, then drops each item of that name")
            << FakeStatusNotifierWatcher::Broken::DropsEach;
        QTest::newRow("host reads every property, drops the item, keeps a broken copy")
            << FakeStatusNotifierWatcher::Broken::KeepsCopy;
    }

    void lostItemTakesNewName()
    {
        QFETCH(FakeStatusNotifierWatcher::Broken, broken);
        FakeStatusNotifierWatcher watcher(m_bus.address());
        QVERIFY(watcher.start());
        watcher.breakNextItem(broken);
        const QDBusConnection bus = itemBus();
        StatusNotifierItem item(bus, "vyre-runner", {}, fastOptions());
        QVERIFY(item.start());
        QTRY_COMPARE(watcher.registrations(), 2);
        QTRY_COMPARE(item.state(), StatusNotifierItem::State::Kept);
        QStringList names = watcher.registered();
        QCOMPARE(names.size(), 2);
        QCOMPARE(registeredAs(names.at(0), bus), QStringLiteral("path"));
        QCOMPARE(registeredAs(names.at(1), bus), QStringLiteral("name"));
        QCOMPARE(watcher.items(), QStringList{names.at(1)});

        // Whether the name before is still on the bus when the watcher gets
        // the new one (the bus handles the item's messages in order).
        std::optional<bool> formerHeld;
        connect(&watcher, &FakeStatusNotifierWatcher::StatusNotifierItemRegistered, this,
                [&] { formerHeld = nameOnBus(names.at(1)); });
        watcher.dropItem(names.at(1), true);
        QTRY_COMPARE(watcher.registrations(), 3);
        QTRY_COMPARE(item.state(), StatusNotifierItem::State::Kept);
        names = watcher.registered();
        QCOMPARE(registeredAs(names.at(2), bus), QStringLiteral("name"));
        QVERIFY(names.at(2) != names.at(1));
        QCOMPARE(formerHeld, std::optional<bool>(true));
        QVERIFY(!nameOnBus(names.at(1)));
        QCOMPARE(watcher.items(), QStringList{names.at(2)});
    }

    // A watcher that refuses the registration is asked again after a wait
    // that doubles each time, up to the longest; the same name throughout.
    void refusedRegistrationBacksOff()
    {
        const StatusNotifierItemOptions options = fastOptions();
        FakeStatusNotifierWatcher watcher(m_bus.address());
        QVERIFY(watcher.start());
        watcher.refuseNextRegistrations(6);
        const QDBusConnection bus = itemBus();
        StatusNotifierItem item(bus, "vyre-runner", {}, options);
        QSignalSpy registered(&item, &StatusNotifierItem::registeredChanged);
        QVERIFY(item.start());
        QTRY_COMPARE(item.state(), StatusNotifierItem::State::Kept);
        const QList<qint64> times = watcher.registrationTimes();
        QCOMPARE(times.size(), 7);
        // Each refusal is told; the seventh answer registers the item.
        QCOMPARE(registered.size(), 7);
        QCOMPARE(registered.last().at(0).toBool(), true);
        QCOMPARE(registeredAs(watcher.registered().value(0), bus), QStringLiteral("path"));
        const QList<int> waits = {10, 20, 40, 50, 50, 50};
        QString gaps;
        for (qsizetype i = 1; i < times.size(); ++i)
            gaps += QString::number(times.at(i) - times.at(i - 1)) + u' ';
        for (qsizetype i = 0; i < waits.size(); ++i)
            QVERIFY2(times.at(i + 1) - times.at(i) >= waits.at(i) * 9 / 10, qPrintable(gaps));
        // Held at the longest: doubling on would have waited 320 ms.
        QVERIFY2(times.at(6) - times.at(5) < 250, qPrintable(gaps));
    }

    // A watcher that never answers counts as none once the call's time is
    // up: the item registers again.
    void unansweredRegistrationIsRetried()
    {
        StatusNotifierItemOptions options = fastOptions();
        options.callTimeoutMs = 150;
        FakeStatusNotifierWatcher watcher(m_bus.address());
        QVERIFY(watcher.start());
        watcher.ignoreNextRegistrations(1);
        const QDBusConnection bus = itemBus();
        StatusNotifierItem item(bus, "vyre-runner", {}, options);
        QVERIFY(item.start());
        QTRY_COMPARE(item.state(), StatusNotifierItem::State::Kept);
        const QList<qint64> times = watcher.registrationTimes();
        QCOMPARE(times.size(), 2);
        QVERIFY2(times.at(1) - times.at(0) >= options.callTimeoutMs,
                 qPrintable(QString::number(times.at(1) - times.at(0))));
        QCOMPARE(registeredAs(watcher.registered().value(0), bus), QStringLiteral("path"));
    }

    // The item and its menu show on the bus exactly their published
    // interfaces (as the committed XML describes them), beside the bus's
    // standard ones: no other member of the objects, and no other interface.
    void exportsThePublishedInterfacesOnly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("xml");
        QTest::newRow("item") << QString::fromLatin1(StatusNotifierItem::kItemPath)
                              << "org.kde.StatusNotifierItem.xml";
        QTest::newRow("menu") << QString::fromLatin1(StatusNotifierItem::kMenuPath)
                              << "com.canonical.dbusmenu.xml";
    }

    void exportsThePublishedInterfacesOnly()
    {
        QFETCH(QString, path);
        QFETCH(QString, xml);
        QFile committed(QStringLiteral(VYRE_SOURCE_DIR "/src/platform/linux/tray/") + xml);
        QVERIFY(committed.open(QIODevice::ReadOnly));
        const QMap<QString, QStringList> published = interfaceMembers(committed.readAll());
        QCOMPARE(published.size(), 1);

        const QDBusConnection bus = itemBus();
        QMenu menu;
        menu.addAction(QStringLiteral("Quit"));
        StatusNotifierItem item(bus, "vyre-runner", QString(), fastOptions());
        item.setMenu(&menu);
        QVERIFY(item.start());
        // Answered by this thread: not waited for while blocking it.
        const QDBusPendingReply<QString> reply =
            m_observer->asyncCall(QDBusMessage::createMethodCall(
                bus.baseService(), path, "org.freedesktop.DBus.Introspectable", "Introspect"));
        QTRY_VERIFY(reply.isFinished());
        QVERIFY2(!reply.isError(), qPrintable(reply.error().message()));
        QMap<QString, QStringList> onBus = interfaceMembers(reply.value().toUtf8());
        for (const char *standard :
             {"org.freedesktop.DBus.Properties", "org.freedesktop.DBus.Introspectable",
              "org.freedesktop.DBus.Peer"})
            onBus.remove(QLatin1String(standard));
        QCOMPARE(onBus, published);
    }

    // What changes goes out as the interface's signals, from the item's path.
    void changesReachTheBus()
    {
        const QDBusConnection bus = itemBus();
        StatusNotifierItem item(bus, "vyre-runner", QString(), fastOptions());
        QVERIFY(item.start());
        BusSignals host;
        for (const char *member : {"NewTitle", "NewToolTip", "NewIcon"})
            QVERIFY(m_observer->connect(bus.baseService(), StatusNotifierItem::kItemPath,
                                        kItemInterface, QLatin1String(member), &host,
                                        SLOT(note(QDBusMessage))));
        item.setToolTip(QStringLiteral("VYRE"), QStringLiteral("ready"));
        QTRY_COMPARE(host.received, (QStringList{"NewTitle", "NewToolTip"}));
        host.received.clear();
        item.setIcon(QIcon());
        QTRY_COMPARE(host.received, (QStringList{"NewIcon", "NewToolTip"}));
    }

    // Watchers' entries for an item: its bus name alone, followed by its
    // path, or joined to the path by "@" (GNOME's); nothing else of it.
    void entryNames_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("names");
        QTest::newRow("unique name and path") << ":1.5/StatusNotifierItem" << true;
        QTest::newRow("unique name @ path") << ":1.5@/StatusNotifierItem" << true;
        QTest::newRow("unique name alone") << ":1.5" << true;
        QTest::newRow("own name alone") << "org.kde.StatusNotifierItem-7-2" << true;
        QTest::newRow("own name and path")
            << "org.kde.StatusNotifierItem-7-2/StatusNotifierItem" << true;
        QTest::newRow("own name @ path")
            << "org.kde.StatusNotifierItem-7-2@/StatusNotifierItem" << true;
        QTest::newRow("another path") << ":1.5/MenuBar" << false;
        QTest::newRow("another path @") << ":1.5@/StatusNotifierItem/x" << false;
        QTest::newRow("another connection") << ":1.50/StatusNotifierItem" << false;
        QTest::newRow("an earlier own name") << "org.kde.StatusNotifierItem-7-1" << false;
        QTest::newRow("path alone") << "/StatusNotifierItem" << false;
        QTest::newRow("@ path alone") << "@/StatusNotifierItem" << false;
        QTest::newRow("empty") << "" << false;
    }

    void entryNames()
    {
        QFETCH(QString, entry);
        QFETCH(bool, names);
        QCOMPARE(statusNotifierEntryNames(entry, "org.kde.StatusNotifierItem-7-2", ":1.5"), names);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestTrayRegistration test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trayregistration.moc"
