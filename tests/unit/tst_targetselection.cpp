// The IDE target catalogue and the persisted selection, on a real settings
// file in a temporary folder. No tool runs are involved.

#include "pairing/IdeTarget.h"
#include "pairing/PairingService.h"
#include "platform/qt/QSettingsStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Drops order and duplicates, so that comparisons with the model's QSet test membership alone.
QSet<QString> setOf(const QStringList &ids)
{
    return QSet<QString>(ids.cbegin(), ids.cend());
}
// Code-point order, which differs from the catalogue's own order: "claude-code" comes before
// "claude-desktop" because c sorts before d at the first difference.
const QStringList kAllSorted{"antigravity", "claude-code", "claude-desktop", "codex",
                             "cursor",      "vscode",      "windsurf"};
} // namespace

class TestTargetSelection : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Settings file of the current test or data row; init() sets it before the test body runs.
    QString m_file;

    // Points into the temporary folder at names these tests don't create, so the model has no tool
    // to start.
    ToolPaths noTool() const { return {m_dir.filePath("none"), m_dir.filePath("none/moku-mcp")}; }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row.
    void init()
    {
        // Function name and row tag make the path unique, for example "initialSelection.confempty
        // array". Reusing one path could bring back values QSettings still holds in memory from an
        // earlier row. Without a data row the tag is null and adds nothing.
        m_file = m_dir.filePath(QStringLiteral("%1.conf").arg(QTest::currentTestFunction()) +
                                QString::fromLatin1(QTest::currentDataTag()));
        QFile::remove(m_file);
    }

    // Pins ids, display names and their order; the default target is the first entry.
    void catalogue()
    {
        const QList<IdeTarget> expected{{"claude-desktop", "Claude Desktop"},
                                        {"claude-code", "Claude Code"},
                                        {"codex", "Codex"},
                                        {"cursor", "Cursor"},
                                        {"windsurf", "Windsurf"},
                                        {"vscode", "VS Code"},
                                        {"antigravity", "Antigravity"}};
        QCOMPARE(knownTargets(), expected);
        QCOMPARE(kDefaultTargetId, QStringLiteral("claude-desktop"));
    }

    // How the stored value becomes the initial selection; nothing is written back.
    void initialSelection_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored; QStringList: an array
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QStringList>("registration");

        QTest::newRow("nothing stored")
            << QVariant() << QStringList{"claude-desktop"} << QStringList{"claude-desktop"};
        QTest::newRow("empty array") << QVariant(QStringList{}) << QStringList{"claude-desktop"}
                                     << QStringList{"claude-desktop"};
        QTest::newRow("duplicates collapse")
            << QVariant(QStringList{"cursor", "cursor", "codex"}) << QStringList{"cursor", "codex"}
            << QStringList{"codex", "cursor"};
        // A damaged or edited file: ids outside the catalogue never reach the
        // tool (the file keeps them until the next save).
        QTest::newRow("ids outside the catalogue ignored")
            << QVariant(QStringList{" zed ", "cursor", "--server=https://example.invalid"})
            << QStringList{"cursor"} << QStringList{"cursor"};
        QTest::newRow("only ids outside the catalogue: the default")
            << QVariant(QStringList{" zed "}) << QStringList{"claude-desktop"}
            << QStringList{"claude-desktop"};
        QTest::newRow("all seven in code-point order")
            << QVariant(QStringList{"windsurf", "vscode", "cursor", "codex", "claude-desktop",
                                    "claude-code", "antigravity"})
            << kAllSorted << kAllSorted;
    }

    void initialSelection()
    {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, selection);
        QFETCH(QStringList, registration);
        QSettingsStore settings(m_file);
        if (stored.isValid())
            QVERIFY(settings.setStringArray(kRegisterTargetsKey, stored.toStringList()).ok());

        PairingService model(settings, noTool());
        QCOMPARE(model.selectedTargets(), setOf(selection));
        QCOMPARE(model.registrationTargets(), registration);
        for (const IdeTarget &t : knownTargets())
            QCOMPARE(model.isTargetSelected(t.id), selection.contains(t.id));
        QCOMPARE(settings.contains(kRegisterTargetsKey), stored.isValid());
        if (stored.isValid())
            QCOMPARE(settings.stringArray(kRegisterTargetsKey), stored.toStringList());
        QCOMPARE(model.jobsInFlight(), 0);
        QCOMPARE(model.status(), QStringLiteral("Not paired."));
    }

    // A value of another kind reads as absent, and the next change overwrites it.
    void wrongKindReadsAsAbsent_data()
    {
        QTest::addColumn<QVariant>("raw");
        QTest::newRow("text") << QVariant(QStringLiteral("cursor"));
        QTest::newRow("number") << QVariant(7);
        // QSettings writes a list value under one key, while an array has numbered entries below
        // the key. The same two ids in list form therefore don't count as a selection.
        QTest::newRow("plain list value") << QVariant(QStringList{"cursor", "codex"});
    }

    void wrongKindReadsAsAbsent()
    {
        QFETCH(QVariant, raw);
        // Goes around the store to write the raw kind. The temporary QSettings is destroyed at the
        // end of the statement, which writes its changes out before the store opens the file.
        QSettings(m_file, QSettings::IniFormat).setValue(kRegisterTargetsKey, raw);
        QSettingsStore settings(m_file);
        PairingService model(settings, noTool());
        QCOMPARE(model.selectedTargets(), QSet<QString>{"claude-desktop"});

        model.setTargetSelected("codex", true);
        // The new array starts from the default plus codex; nothing of the raw value is carried
        // over.
        QCOMPARE(settings.stringArray(kRegisterTargetsKey),
                 (QStringList{"claude-desktop", "codex"}));
    }

    // One element of the wrong kind discards the whole array: "cursor" is not rescued, the default
    // takes over. The inner scope ends the raw writer before the store reads.
    void arrayWithNonStringElementReadsAsAbsent()
    {
        {
            QSettings raw(m_file, QSettings::IniFormat);
            raw.beginWriteArray(kRegisterTargetsKey, 2);
            raw.setArrayIndex(0);
            raw.setValue("value", "cursor");
            raw.setArrayIndex(1);
            raw.setValue("value", 3);
            raw.endArray();
        }
        QSettingsStore settings(m_file);
        PairingService model(settings, noTool());
        QCOMPARE(model.selectedTargets(), QSet<QString>{"claude-desktop"});
    }

    // A selection that cannot be saved is said on the error line; the choice
    // holds for this run and nothing else is lost.
    void selectionThatCannotBeSavedIsSaid()
    {
        // The settings folder's place is taken by a regular file: unwritable, also for root.
        const QString blocker = m_file + QStringLiteral(".blocker");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString unwritable = blocker + QStringLiteral("/VYRERunner.conf");
        QSettingsStore settings(unwritable);
        PairingService model(settings, noTool());
        // Attached after the model is built, so it counts just the signals of the changes below.
        QSignalSpy errors(&model, &PairingService::lastErrorChanged);
        model.setTargetSelected("codex", true);
        QCOMPARE(model.selectedTargets(), setOf({"claude-desktop", "codex"}));
        QCOMPARE(model.registrationTargets(), (QStringList{"claude-desktop", "codex"}));
        // A missing error becomes an empty string, so the check below fails with a message instead
        // of reading an empty optional.
        const QString error = model.lastError().value_or(QString());
        QVERIFY2(error.startsWith(QStringLiteral("Couldn't save the IDE selection: ")),
                 qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("Not a directory")), qPrintable(error));
        QCOMPARE(errors.count(), 1);
        QVERIFY(!QFileInfo::exists(unwritable));

        // Writable again: the next change saves the whole selection and clears the line.
        QVERIFY(QFile::remove(blocker));
        // Same store and model as before. With the blocker gone, the folder can be created where
        // the regular file stood.
        model.setTargetSelected("cursor", true);
        QCOMPARE(model.lastError(), std::nullopt);
        // Read from the disk: QSettings shares what it holds in memory between instances.
        QFile written(unwritable);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray content = written.readAll();
        // Array entries count from 1 in the file. Codex is among them although its own save
        // failed, because the whole selection is written each time.
        QVERIFY2(content.contains("1\\value=claude-desktop\n2\\value=codex\n3\\value=cursor\n"),
                 content.constData());
    }

    // Every toggle assigns, notifies and saves, also when nothing changed.
    void togglesNotifyAndSave()
    {
        QSettingsStore settings(m_file);
        PairingService model(settings, noTool());
        QSignalSpy changed(&model, &PairingService::selectedTargetsChanged);
        QStringList seenAtSignal;
        // Signal and receiver share a thread, so the lambda runs inside setTargetSelected() and
        // seenAtSignal is filled when that call returns.
        connect(&model, &PairingService::selectedTargetsChanged, this, [&] {
            // The new value is in place when observers hear of it.
            QStringList ids(model.selectedTargets().cbegin(), model.selectedTargets().cend());
            // A QSet has no fixed order; sorting makes the joined text comparable.
            ids.sort();
            seenAtSignal << ids.join(',');
        });

        model.setTargetSelected("claude-desktop", true); // already selected
        QCOMPARE(changed.count(), 1);
        QCOMPARE(settings.stringArray(kRegisterTargetsKey), QStringList{"claude-desktop"});

        model.setTargetSelected("cursor", true);
        model.setTargetSelected("windsurf", false); // not selected: no change, still saved
        QCOMPARE(changed.count(), 3);
        QCOMPARE(setOf(*settings.stringArray(kRegisterTargetsKey)),
                 (QSet<QString>{"claude-desktop", "cursor"}));

        model.setTargetSelected("claude-desktop", false);
        model.setTargetSelected("cursor", false);
        QCOMPARE(changed.count(), 5);
        // One entry per call, in call order. The third repeats the second because windsurf was not
        // selected, and the last is empty because no id is left.
        QCOMPARE(seenAtSignal, (QStringList{"claude-desktop", "claude-desktop,cursor",
                                            "claude-desktop,cursor", "cursor", ""}));

        // Empty is stored as an empty array; jobs then register the default alone.
        QCOMPARE(model.selectedTargets(), QSet<QString>());
        // The fallback is applied when the registration list is asked for; the selection itself
        // stays empty.
        QCOMPARE(model.registrationTargets(), QStringList{"claude-desktop"});
        // The store returns an optional, so this passes when an empty array is present and fails
        // when the key is absent.
        QCOMPARE(settings.stringArray(kRegisterTargetsKey), QStringList());

        // After a restart the empty array reads as the default selection.
        QSettingsStore reread(m_file);
        PairingService restarted(reread, noTool());
        QCOMPARE(restarted.selectedTargets(), QSet<QString>{"claude-desktop"});
        QVERIFY(restarted.isTargetSelected("claude-desktop"));
        QVERIFY(!restarted.isTargetSelected("cursor"));
    }

    // Registration goes in code-point order; UTF-16 order would put the
    // character above U+FFFF first.
    void registrationInCodePointOrder()
    {
        QSettingsStore settings(m_file);
        PairingService model(settings, noTool());
        model.setTargetSelected("claude-desktop", false);
        for (const QString &id :
             {QStringLiteral("\U0001F600"), QStringLiteral("\uFF01"), QStringLiteral("z")})
            model.setTargetSelected(id, true);
        QCOMPARE(model.registrationTargets(),
                 (QStringList{"z", QStringLiteral("\uFF01"), QStringLiteral("\U0001F600")}));
    }

    // The selection survives a restart; an id outside the catalogue does not
    // (and is gone from the file at the next save).
    void selectionSurvivesRestart()
    {
        {
            QSettingsStore settings(m_file);
            PairingService model(settings, noTool());
            for (const IdeTarget &t : knownTargets())
                model.setTargetSelected(t.id, true);
            model.setTargetSelected("my-editor", true);
        }
        QSettingsStore settings(m_file);
        PairingService model(settings, noTool());
        const QStringList all{"antigravity", "claude-code", "claude-desktop", "codex",
                              "cursor",      "vscode",      "windsurf"};
        QCOMPARE(model.registrationTargets(), all);
        QVERIFY(settings.stringArray(kRegisterTargetsKey)->contains("my-editor"));
        model.setTargetSelected("cursor", true);
        QCOMPARE(settings.stringArray(kRegisterTargetsKey), all);
    }
};

QTEST_GUILESS_MAIN(TestTargetSelection)
#include "tst_targetselection.moc"
