#pragma once

#include "platform/WriteResult.h"

#include <QString>
#include <QStringList>

#include <optional>

/// The user's persisted settings (the user defaults): typed reads that give
/// nothing when a key is absent or holds a value of another kind.
class SettingsStore
{
public:
    virtual ~SettingsStore() = default;

    /// The array of strings under `key`; nothing when absent or not an array.
    virtual std::optional<QStringList> stringArray(const QString &key) const = 0;
    /// Replaces the value under `key` with an array of strings (may be empty).
    /// Success when it was saved; otherwise a failure saying why it could not
    /// be (the value then stands for this process only).
    virtual WriteResult setStringArray(const QString &key, const QStringList &values) = 0;
    /// The text under `key`; nothing when absent or not a text.
    virtual std::optional<QString> string(const QString &key) const = 0;
    /// Replaces the value under `key` with a text; the outcome as for setStringArray.
    virtual WriteResult setString(const QString &key, const QString &value) = 0;
    /// Whether anything at all is stored under `key`.
    virtual bool contains(const QString &key) const = 0;
};
