#pragma once

#include "platform/FolderChooser.h"

#include <QStringList>

#include <optional>

/// A folder chooser for tests: answers with `choice` and `bookmark`, and keeps
/// what it was asked.
class FakeFolderChooser : public FolderChooser
{
public:
    std::optional<QString> choice;
    std::optional<QString> bookmark;
    int shown = 0;
    QString lastPrompt;
    QString lastMessage;
    QStringList bookmarkRequests;

    std::optional<QString> chooseFolder(const QString &prompt, const QString &message) override
    {
        ++shown;
        lastPrompt = prompt;
        lastMessage = message;
        return choice;
    }
    std::optional<QString> bookmarkBase64(const QString &folder) override
    {
        bookmarkRequests << folder;
        return bookmark;
    }
};
