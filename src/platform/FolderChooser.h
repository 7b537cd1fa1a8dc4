#pragma once

#include <QString>

#include <optional>

/// The platform's modal chooser for one existing folder.
class FolderChooser
{
public:
    virtual ~FolderChooser() = default;

    /// Shows the chooser modally: folders only, one at a time, `prompt` as the
    /// confirm button's title and `message` telling what the folder is for.
    /// Returns the chosen folder's absolute path, or nothing when the user
    /// cancels. Returns only after the chooser has closed.
    virtual std::optional<QString> chooseFolder(const QString &prompt, const QString &message) = 0;

    /// A bookmark of `folder` that lets the helper tool reach it later,
    /// Base64-encoded; nothing where the platform has no such bookmarks or
    /// one cannot be made.
    virtual std::optional<QString> bookmarkBase64(const QString &folder) = 0;
};
