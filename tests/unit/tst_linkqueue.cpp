// The link queue: links reach their handler in order, a slice per turn of
// the event loop, never inside the call that queued them.

#include "instance/LinkQueue.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

class TestLinkQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Links reach the models in order, never inside the call that queued them,
    // and a message queued while others wait goes after them.
    void linksAreHandedOverInOrder()
    {
        QStringList seen;
        LinkQueue queue([&](const QString &link) {
            seen << link;
            QThread::msleep(2); // a slow link: several turns are needed
        });
        QStringList first, second;
        for (int i = 0; i < 40; ++i)
            first << QStringLiteral("vyre://a/%1").arg(i);
        for (int i = 0; i < 5; ++i)
            second << QStringLiteral("vyre://b/%1").arg(i);
        queue.append(first);
        QVERIFY(seen.isEmpty());
        while (seen.isEmpty())
            QCoreApplication::processEvents(); // one turn of the event loop at a time
        QVERIFY2(seen.size() < first.size(), "a slice per turn, not all at once");
        queue.append(second);
        QTRY_COMPARE(seen, first + second);
        QCOMPARE(queue.pending(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLinkQueue)
#include "tst_linkqueue.moc"
