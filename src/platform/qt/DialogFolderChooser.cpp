/*
 * Runs a blocking folder dialog and turns its result into one absolute path, or nothing when
 * cancelled.
 */
#include "platform/qt/DialogFolderChooser.h"

#include <QDir>
#include <QFileDialog>

DialogFolderChooser::DialogFolderChooser(QWidget *parent) : m_parent(parent) {}

std::optional<QString> DialogFolderChooser::chooseFolder(const QString &prompt,
                                                         const QString &message)
{
    // A parent destroyed since construction reads as null here, because m_parent is a QPointer.
    QFileDialog dialog(m_parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, prompt);
    dialog.setWindowTitle(message);
    dialog.setWindowModality(Qt::ApplicationModal);
    // Comes after the setup above, so the hook sees and may change those settings.
    if (m_hook)
        m_hook(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.size() != 1 || chosen.first().isEmpty())
        return std::nullopt;
    // Drops a trailing slash and resolves dots: "/a/b/../c/" becomes "/a/c".
    return QDir::cleanPath(QFileInfo(chosen.first()).absoluteFilePath());
}

std::optional<QString> DialogFolderChooser::bookmarkBase64(const QString &)
{
    return std::nullopt;
}
