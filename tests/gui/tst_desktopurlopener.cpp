// The desktop opener starts the desktop's opener program with the URL as one
// argument, exactly as encoded: here an xdg-open of the test's own, first on
// PATH, that writes down what it was given. On a private X server, as the
// application runs on a desktop (the offscreen platform opens nothing).

#include "common/TestXServer.h"
#include "platform/qt/DesktopUrlOpener.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

class TestDesktopUrlOpener : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_oldPath;

    QString received() const { return m_dir.filePath(QStringLiteral("received")); }
    QString injected() const { return m_dir.filePath(QStringLiteral("injected")); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString bin = m_dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QFile script(bin + QStringLiteral("/xdg-open"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Every argument on a line of its own, written once all are in.
        script.write("#!/bin/sh\n"
                     "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\n"
                     "mv \"$0.tmp\" '" +
                     QFile::encodeName(received()) + "'\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + m_oldPath);
        // Where a command hidden in a URL would leave its mark, were it run.
        QVERIFY(QDir::setCurrent(m_dir.path()));
    }

    void cleanupTestCase() { qputenv("PATH", m_oldPath); }

    void init() { QFile::remove(received()); }

    void urlArrivesAsOneExactArgument_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("a download with a query and a fragment")
            << QStringLiteral("https://dl.example.com/vyre/build-42.zip?os=linux&arch=x86_64#x");
        QTest::newRow("characters a shell would act on stay characters")
            << QStringLiteral("https://dl.example.com/a;touch injected;b/$(touch injected)"
                              "?q='x'&r=\"y\"|touch injected`touch injected`");
        QTest::newRow("text beyond ASCII, encoded")
            << QStringLiteral("https://dl.example.com/Grüße/файл.zip?name=ü ü");
    }
    void urlArrivesAsOneExactArgument()
    {
        QFETCH(QString, url);
        const QUrl u(url);
        QVERIFY(u.isValid());
        DesktopUrlOpener opener;
        opener.openUrl(u);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(received()), 5000);
        QFile file(received());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), u.toEncoded() + '\n');
        QVERIFY(!QFile::exists(injected()));
    }
};

int main(int argc, char **argv)
{
    TestXServer x;
    if (!x.start(QSize(640, 480))) {
        qCritical("no X server: %s", qPrintable(x.errorString()));
        return 1;
    }
    qputenv("DISPLAY", x.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    QGuiApplication app(argc, argv);
    TestDesktopUrlOpener test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_desktopurlopener.moc"
