// The Qt folder chooser, driven offscreen.

#include "platform/qt/DialogFolderChooser.h"
#include "runner/RunnerAgent.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Runs the chooser's real dialog without a user, through a hook that receives the QFileDialog. The
// hook queues a zero timer, which fires once an event loop runs, and there the dialog is inspected
// and then accepted or rejected. chooseFolder() turns that ending into a folder path or nothing.
class TestFolderChooser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsPromptAndMessageAndReturnsTheFolder()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("My Missions"));
        QVERIFY(QDir().mkpath(folder));

        DialogFolderChooser chooser;
        QString acceptText;
        QString title;
        bool directoriesOnly = false;
        chooser.setDialogHook([&](QFileDialog &dialog) {
            // The dialog is the timer's context, so the callback is dropped if the dialog is
            // destroyed first. The captured locals outlive the chooseFolder() call.
            QTimer::singleShot(0, &dialog, [&] {
                const auto *buttons = dialog.findChild<QDialogButtonBox *>();
                QPushButton *accept = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
                acceptText = accept ? accept->text() : QString();
                title = dialog.windowTitle();
                directoriesOnly = dialog.fileMode() == QFileDialog::Directory &&
                                  dialog.testOption(QFileDialog::ShowDirsOnly);
                dialog.setDirectory(dir.path());
                dialog.selectFile(folder);
                // accept() is protected in QFileDialog but public in QDialog; the call is virtual,
                // so the file dialog's own version still runs.
                static_cast<QDialog &>(dialog).accept(); // as the Watch button does
            });
        });
        QCOMPARE(chooser.chooseFolder(kFolderChooserPrompt, kFolderChooserMessage), folder);
        QCOMPARE(acceptText, QStringLiteral("Watch"));
        QCOMPARE(title, QStringLiteral("Choose the folder the runner should watch for missions."));
        QVERIFY(directoriesOnly);
        QCOMPARE(chooser.bookmarkBase64(folder), std::nullopt);
    }

    void cancelGivesNothing()
    {
        DialogFolderChooser chooser;
        chooser.setDialogHook(
            [](QFileDialog &dialog) { QTimer::singleShot(0, &dialog, &QDialog::reject); });
        QCOMPARE(chooser.chooseFolder(kFolderChooserPrompt, kFolderChooserMessage), std::nullopt);
    }
};

QTEST_MAIN(TestFolderChooser)
#include "tst_folderchooser.moc"
