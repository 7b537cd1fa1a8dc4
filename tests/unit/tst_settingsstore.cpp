// Typed settings on a real INI file: kinds survive a fresh reader.

#include "platform/QSettingsStore.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class TestSettingsStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void arraysKeepTheirKind_data()
    {
        QTest::addColumn<QStringList>("values");
        QTest::newRow("empty") << QStringList{};
        QTest::newRow("one") << QStringList{QStringLiteral("cursor")};
        QTest::newRow("several, with commas and quotes")
            << QStringList{QStringLiteral("a,b"), QStringLiteral("\"q\""), QString(), QStringLiteral("é ✓")};
    }
    void arraysKeepTheirKind()
    {
        QFETCH(QStringList, values);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("s.conf"));
        {
            QSettingsStore writer(file);
            QVERIFY(!writer.contains(QStringLiteral("vyre.runner.registerTargets")));
            writer.setString(QStringLiteral("vyre.runner.registerTargets"), QStringLiteral("old text"));
            writer.setStringArray(QStringLiteral("vyre.runner.registerTargets"), values);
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
            raw.setValue(QStringLiteral("plain.list"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
            raw.setValue(QStringLiteral("lane"), QStringLiteral("Missions"));
        }
        QSettingsStore store(file);
        QCOMPARE(store.stringArray(QStringLiteral("list.as.text")), std::nullopt);
        QCOMPARE(store.stringArray(QStringLiteral("plain.list")), std::nullopt);
        QCOMPARE(store.string(QStringLiteral("plain.list")), std::nullopt);
        QCOMPARE(store.stringArray(QStringLiteral("missing")), std::nullopt);
        QCOMPARE(store.string(QStringLiteral("lane")), QStringLiteral("Missions"));
        store.setStringArray(QStringLiteral("lane"), {QStringLiteral("x")});
        QCOMPARE(store.string(QStringLiteral("lane")), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
