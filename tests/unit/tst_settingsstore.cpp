// Typed settings on a real INI file: kinds survive a fresh reader.

#include "common/WriteResultText.h"
#include "platform/qt/QSettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestSettingsStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void arraysKeepTheirKind_data()
    {
        QTest::addColumn<QStringList>("values");
        QTest::newRow("empty") << QStringList{};
        QTest::newRow("one") << QStringList{QStringLiteral("cursor")};
        QTest::newRow("several, with commas and quotes") << QStringList{
            QStringLiteral("a,b"), QStringLiteral("\"q\""), QString(), QStringLiteral("é ✓")};
    }
    void arraysKeepTheirKind()
    {
        QFETCH(QStringList, values);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("s.conf"));
        {
            QSettingsStore writer(file);
            QVERIFY(!writer.contains(QStringLiteral("vyre.runner.registerTargets")));
            QVERIFY(writer
                        .setString(QStringLiteral("vyre.runner.registerTargets"),
                                   QStringLiteral("old text"))
                        .ok());
            QVERIFY(
                writer.setStringArray(QStringLiteral("vyre.runner.registerTargets"), values).ok());
        }
        QSettingsStore reader(file);
        QVERIFY(reader.contains(QStringLiteral("vyre.runner.registerTargets")));
        QCOMPARE(reader.stringArray(QStringLiteral("vyre.runner.registerTargets")), values);
        QCOMPARE(reader.string(QStringLiteral("vyre.runner.registerTargets")), std::nullopt);
    }

    void wrongKindsReadAsAbsent()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("s.conf"));
        {
            QSettings raw(file, QSettings::IniFormat);
            raw.setValue(QStringLiteral("list.as.text"), QStringLiteral("cursor"));
            raw.setValue(QStringLiteral("plain.list"),
                         QStringList{QStringLiteral("a"), QStringLiteral("b")});
            raw.setValue(QStringLiteral("lane"), QStringLiteral("Missions"));
        }
        QSettingsStore store(file);
        QCOMPARE(store.stringArray(QStringLiteral("list.as.text")), std::nullopt);
        QCOMPARE(store.stringArray(QStringLiteral("plain.list")), std::nullopt);
        QCOMPARE(store.string(QStringLiteral("plain.list")), std::nullopt);
        QCOMPARE(store.stringArray(QStringLiteral("missing")), std::nullopt);
        QCOMPARE(store.string(QStringLiteral("lane")), QStringLiteral("Missions"));
        QVERIFY(store.setStringArray(QStringLiteral("lane"), {QStringLiteral("x")}).ok());
        QCOMPARE(store.string(QStringLiteral("lane")), std::nullopt);
    }

    // The size stored with an array is only a number in a file: a damaged one
    // costs no more than the entries the file holds.
    void damagedArraySizeReadsTheEntriesPresent_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("read");
        QTest::newRow("largest int, two entries")
            << 2147483647 << QStringList{"cursor", "codex"} << QStringList{"cursor", "codex"};
        QTest::newRow("huge, none") << 200000000 << QStringList{} << QStringList{};
        QTest::newRow("exact") << 2 << QStringList{"a", "b"} << QStringList{"a", "b"};
    }
    void damagedArraySizeReadsTheEntriesPresent()
    {
        QFETCH(int, size);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, read);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("s.conf"));
        {
            QSettings raw(file, QSettings::IniFormat);
            raw.setValue(QStringLiteral("list/size"), size);
            for (int i = 0; i < entries.size(); ++i)
                raw.setValue(QStringLiteral("list/%1/value").arg(i + 1), entries[i]);
        }
        QSettingsStore store(file);
        QCOMPARE(store.stringArray(QStringLiteral("list")), std::optional(read));
    }

    // A write that does not reach the file says why, for both kinds of value,
    // and the store tells the truth again once the file can be written. The
    // places are unwritable for root too (the tests run as root in CI, where
    // file modes are no obstacle): a folder below a regular file, and a file
    // whose place is taken by a folder.
    void failedWritesSayWhy_data()
    {
        QTest::addColumn<QString>("blocker"); // what stands in the way, relative to the temp dir
        QTest::addColumn<QString>("file");    // the settings file, relative to the temp dir
        QTest::addColumn<bool>("blockerIsFolder");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder below a file")
            << QStringLiteral("config") << QStringLiteral("config/VYRERunner/s.conf") << false
            << QStringLiteral("Not a directory");
        QTest::newRow("file's place is a folder")
            << QStringLiteral("s.conf") << QStringLiteral("s.conf") << true
            << QStringLiteral("could not be replaced");
    }
    void failedWritesSayWhy()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, file);
        QFETCH(bool, blockerIsFolder);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        if (blockerIsFolder) {
            QVERIFY(QDir(dir.path()).mkpath(blocker));
        } else {
            QFile f(dir.filePath(blocker));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QSettingsStore store(dir.filePath(file));
        const WriteResult text =
            store.setString(QStringLiteral("lane"), QStringLiteral("Missions"));
        QVERIFY(!text.ok());
        QVERIFY2(text.errorText().startsWith(dir.filePath(file) + QStringLiteral(": ")),
                 qPrintable(text.errorText()));
        QVERIFY2(text.errorText().contains(reason), qPrintable(text.errorText()));
        const WriteResult array =
            store.setStringArray(QStringLiteral("ides"), {QStringLiteral("codex")});
        QVERIFY2(!array.ok() && array.errorText().contains(reason),
                 qPrintable(array.ok() ? QStringLiteral("saved") : array.errorText()));
        QVERIFY(!QFileInfo(dir.filePath(file)).isFile());

        // Clear the way: the same store writes and says so.
        if (blockerIsFolder)
            QVERIFY(QDir(dir.filePath(blocker)).removeRecursively());
        else
            QVERIFY(QFile::remove(dir.filePath(blocker)));
        QCOMPARE(store.setString(QStringLiteral("lane"), QStringLiteral("Elsewhere")),
                 WriteResult::success());
        // Read from the disk: QSettings shares what it holds in memory between instances.
        QFile written(dir.filePath(file));
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray content = written.readAll();
        QVERIFY2(content.contains("lane=Elsewhere\n"), content.constData());
    }

    // A FIFO in place of the settings file reads as no settings at once (it
    // would block whoever opens it until someone writes) and is not written.
    void fifoReadsAsEmptyAtOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.conf"));
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        // Should a read block all the same, a writer that comes and goes
        // releases it, so the test fails instead of hanging.
        auto release = qScopeGuard([&] {
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
        QFuture<bool> reading = QtConcurrent::run([path] {
            QSettingsStore store(path);
            return !store.string(QStringLiteral("lane")) &&
                   !store.stringArray(QStringLiteral("ides")) &&
                   !store.contains(QStringLiteral("lane"));
        });
        QTRY_VERIFY_WITH_TIMEOUT(reading.isFinished(), 10000);
        QVERIFY(reading.result());
        QSettingsStore store(path);
        QCOMPARE(store.setString(QStringLiteral("lane"), QStringLiteral("Missions")),
                 WriteResult::failure(path + QStringLiteral(": not a regular file")));
    }

    // A symbolic link in place of the settings file is never written through:
    // the file it leads to stays as it was.
    void symbolicLinkIsNotWrittenThrough()
    {
        QTemporaryDir dir;
        const QString other = dir.filePath(QStringLiteral("notes.txt"));
        const QString path = dir.filePath(QStringLiteral("s.conf"));
        {
            QFile f(other);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not settings\n");
        }
        QVERIFY(QFile::link(other, path));
        QSettingsStore store(path);
        QCOMPARE(store.setString(QStringLiteral("lane"), QStringLiteral("Missions")),
                 WriteResult::failure(path + QStringLiteral(": is a symbolic link; settings are "
                                                            "not written through one")));
        QVERIFY(!store.setStringArray(QStringLiteral("ides"), {QStringLiteral("codex")}).ok());
        QFile f(other);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("not settings\n"));
        QVERIFY(QFileInfo(path).isSymLink());
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
