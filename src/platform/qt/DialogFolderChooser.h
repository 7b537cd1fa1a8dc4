#pragma once

#include "platform/FolderChooser.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QFileDialog;

/// The folder chooser as a modal Qt file dialog in directory mode. Qt's own
/// dialog is used rather than the desktop's, so the confirm button carries the
/// prompt and the message is always shown (as the dialog's title). There are
/// no bookmarks here.
class DialogFolderChooser : public FolderChooser
{
public:
    /// `parent` (may be null) is the window the dialog is modal to.
    explicit DialogFolderChooser(QWidget *parent = nullptr);

    std::optional<QString> chooseFolder(const QString &prompt, const QString &message) override;
    std::optional<QString> bookmarkBase64(const QString &folder) override;

    /// Called with the dialog just before it runs (tests drive it from here).
    void setDialogHook(std::function<void(QFileDialog &)> hook) { m_hook = std::move(hook); }

private:
    QPointer<QWidget> m_parent;
    std::function<void(QFileDialog &)> m_hook;
};
