// Start at login through the XDG autostart folder, on real files: the entry
// that is written validates and starts the program it names (launched by
// GLib's desktop entry loader, as a session does), turning off removes it,
// the state is read from the file each time, and a folder the user cannot
// write gives a clear message and changes nothing.

#include "common/Fixtures.h"
#include "common/WriteResultText.h"
#include "platform/linux/XdgAutostart.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(text);
}

/// Runs a program; gives its exit status and output.
std::pair<int, QString> run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(20000))
        return {-1, QStringLiteral("%1 did not finish").arg(program)};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAll())};
}

/// Makes file access checks in this process those of an ordinary user while
/// it lives: a test run as root would otherwise write into any folder.
class AsOrdinaryUser
{
public:
    static constexpr uid_t kNobody = 65534;
    AsOrdinaryUser() : m_wasRoot(::geteuid() == 0)
    {
        if (m_wasRoot && (::setegid(kNobody) != 0 || ::seteuid(kNobody) != 0))
            qFatal("cannot drop to uid %u", kNobody);
    }
    ~AsOrdinaryUser()
    {
        if (m_wasRoot && (::seteuid(0) != 0 || ::setegid(0) != 0))
            qFatal("cannot return to root");
    }
    /// Hands `path` to the user the checks run as.
    static void give(const QString &path)
    {
        if (::geteuid() == 0 && ::chown(QFile::encodeName(path).constData(), kNobody, kNobody) != 0)
            qFatal("cannot chown %s", qPrintable(path));
    }

private:
    bool m_wasRoot;
};

} // namespace

class TestXdgAutostart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultDirectory_data()
    {
        QTest::addColumn<QByteArray>("xdgConfigHome");
        QTest::addColumn<QString>("expected");
        QTest::newRow("XDG_CONFIG_HOME is honoured")
            << QByteArray("/srv/u/cfg") << "/srv/u/cfg/autostart";
        QTest::newRow("a trailing slash is dropped")
            << QByteArray("/srv/u/cfg/") << "/srv/u/cfg/autostart";
        QTest::newRow("unset or empty: ~/.config") << QByteArray() << "/home/u/.config/autostart";
        QTest::newRow("a relative path is ignored")
            << QByteArray("cfg") << "/home/u/.config/autostart";
    }
    void defaultDirectory()
    {
        QFETCH(QByteArray, xdgConfigHome);
        QFETCH(QString, expected);
        QCOMPARE(XdgAutostart::defaultDirectory(xdgConfigHome, QStringLiteral("/home/u")),
                 expected);
    }

    void execArgument_data()
    {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("expected"); // as it stands in the file
        QTest::newRow("a plain path stays bare") << "/usr/bin/vyre-runner"
                                                 << "/usr/bin/vyre-runner";
        QTest::newRow("a space needs quotes") << "/opt/My Apps/vyre-runner"
                                              << "\"/opt/My Apps/vyre-runner\"";
        QTest::newRow("quote, dollar, backtick escaped inside quotes")
            << "/a \"b\" $c `d`"
            << R"("/a \\"b\\" \\$c \\`d\\`")";
        QTest::newRow("a backslash takes four inside quotes") << R"(/a\b)"
                                                              << R"("/a\\\\b")";
        QTest::newRow("a percent sign is doubled") << "/a%b/x"
                                                   << "/a%%b/x";
        QTest::newRow("other reserved characters quote") << "/a#b;c"
                                                         << "\"/a#b;c\"";
    }
    void execArgument()
    {
        QFETCH(QString, arg);
        QFETCH(QString, expected);
        QCOMPARE(desktopExecArgument(arg), expected);
    }

    // Turning on writes an entry that validates, and that the desktop's own
    // loader launches: the program at the given path runs, however odd the
    // path. Turning off removes it.
    void enableStartsTheProgramDisableRemoves_data()
    {
        QTest::addColumn<QString>("folder"); // where the program lies, inside a temporary dir
        QTest::newRow("plain") << "bin";
        QTest::newRow("spaces, quotes, dollar, backslash, backtick") << R"(My Apps/v "1" $x\y`z)";
    }
    void enableStartsTheProgramDisableRemoves()
    {
        QFETCH(QString, folder);
        QTemporaryDir tmp;
        QVERIFY(QDir(tmp.path()).mkpath(folder));
        const QString marker = tmp.filePath("ran");
        const QString program = fixtures::writeScript(
            tmp.filePath(folder), "vyre-runner", QStringLiteral("echo \"$#\" > '%1'").arg(marker));
        XdgAutostart autostart(tmp.filePath("config/autostart"), program);
        QCOMPARE(autostart.entryPath(), tmp.filePath("config/autostart/vyre-runner.desktop"));
        QVERIFY(!autostart.enabled());

        QCOMPARE(autostart.setEnabled(true), WriteResult::success());
        QVERIFY(autostart.enabled());
        const QString entry = autostart.entryPath();
        const auto [status, output] = run("desktop-file-validate", {entry});
        QVERIFY2(status == 0 && output.isEmpty(), qPrintable(output));
        const QString text = readAll(entry);
        QVERIFY2(text.contains("\nX-GNOME-Autostart-Delay=5\n"), qPrintable(text));
        QVERIFY2(text.contains("\nTryExec="), qPrintable(text));

        const auto [launched, launchOutput] = run("gio", {"launch", entry});
        QVERIFY2(launched == 0, qPrintable(launchOutput));
        QTRY_COMPARE(readAll(marker), QStringLiteral("0\n")); // started, with no argument

        // Turning on again rewrites the entry; off removes it, and off again is fine.
        QCOMPARE(autostart.setEnabled(true), WriteResult::success());
        QCOMPARE(autostart.setEnabled(false), WriteResult::success());
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!autostart.enabled());
        QCOMPARE(autostart.setEnabled(false), WriteResult::success());
        QVERIFY(QDir(tmp.filePath("config/autostart")).isEmpty());
    }

    // The state is the file's, read anew on every call.
    void stateIsReadFromTheFile_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<bool>("expected");
        const QByteArray ours = autostartEntryText("/usr/bin/vyre-runner").toUtf8();
        QTest::newRow("no entry (deleted by the user)") << QByteArray() << false;
        QTest::newRow("our entry") << ours << true;
        QTest::newRow("hidden by the user") << ours + "Hidden=true\n" << false;
        QTest::newRow("switched off by a session settings tool")
            << QByteArray(ours).replace("X-GNOME-Autostart-enabled=true",
                                        "X-GNOME-Autostart-enabled = false")
            << false;
        QTest::newRow("Hidden in another group does not count")
            << autostartEntryText("/usr/bin/vyre-runner").toUtf8() +
                   "[Desktop Action x]\nHidden=true\n"
            << true;
        QTest::newRow("an entry written by hand")
            << QByteArray("[Desktop Entry]\nType=Application\nExec=vyre-runner\n") << true;
    }
    void stateIsReadFromTheFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, expected);
        QTemporaryDir tmp;
        XdgAutostart autostart(tmp.path(), "/usr/bin/vyre-runner");
        if (!content.isEmpty())
            writeFile(autostart.entryPath(), content);
        QCOMPARE(autostart.enabled(), expected);
    }

    void aFolderInTheWayIsNotAnEntry()
    {
        QTemporaryDir tmp;
        XdgAutostart autostart(tmp.path(), "/usr/bin/vyre-runner");
        QVERIFY(QDir(tmp.path()).mkdir("vyre-runner.desktop"));
        QVERIFY(!autostart.enabled());
    }

    // A folder the user cannot write: a clear message, and the state stays
    // as it was both ways.
    void readOnlyFolder()
    {
        QTemporaryDir tmp;
        const QString dir = tmp.filePath("autostart");
        QVERIFY(QDir(tmp.path()).mkdir("autostart"));
        const QString program = fixtures::writeScript(tmp.path(), "vyre-runner", "exit 0");
        AsOrdinaryUser::give(tmp.path());
        AsOrdinaryUser::give(dir);
        AsOrdinaryUser::give(program);
        XdgAutostart autostart(dir, program);
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                               QFile::ExeOther));
        {
            AsOrdinaryUser user;
            QCOMPARE(
                autostart.setEnabled(true),
                WriteResult::failure(QStringLiteral("Start at login stays off: cannot write %1 "
                                                    "(Permission denied).")
                                         .arg(autostart.entryPath())));
            QVERIFY(!autostart.enabled());
        }
        QVERIFY(QDir(dir).isEmpty()); // no half-written file left

        // An entry that cannot be removed stays on.
        writeFile(autostart.entryPath(), autostartEntryText(program).toUtf8());
        {
            AsOrdinaryUser user;
            QVERIFY(autostart.enabled());
            QCOMPARE(
                autostart.setEnabled(false),
                WriteResult::failure(QStringLiteral("Start at login stays on: cannot remove %1 "
                                                    "(Permission denied).")
                                         .arg(autostart.entryPath())));
            QVERIFY(autostart.enabled());
        }
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void unusableProgramPathIsRefused_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("expected");
        QTest::newRow("moved away (as after an upgrade)")
            << "/nonexistent/bin/vyre-runner"
            << "Start at login stays off: the program is no longer at "
               "/nonexistent/bin/vyre-runner; "
               "start it again from where it is now.";
        QTest::newRow("a line break")
            << "/opt/a\nb/vyre-runner"
            << "Start at login stays off: the program's location /opt/a\nb/vyre-runner cannot be "
               "written into an autostart entry.";
    }
    void unusableProgramPathIsRefused()
    {
        QFETCH(QString, program);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        XdgAutostart autostart(tmp.filePath("autostart"), program);
        QCOMPARE(autostart.setEnabled(true), WriteResult::failure(expected));
        QVERIFY(!QFile::exists(autostart.entryPath()));
    }
};

QTEST_GUILESS_MAIN(TestXdgAutostart)
#include "tst_xdgautostart.moc"
