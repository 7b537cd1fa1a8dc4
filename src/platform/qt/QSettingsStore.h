#pragma once

#include "platform/SettingsStore.h"

#include <QSettings>

#include <functional>

/// Settings kept in an INI file through QSettings. Arrays are stored as
/// QSettings arrays, so a one-element or empty array keeps its kind (a plain
/// list value would read back as a text or as nothing).
class QSettingsStore : public SettingsStore
{
public:
    /// Uses the INI file at `filePath` (created on the first write). Anything
    /// there but a regular file reads as no settings and is never written:
    /// neither a FIFO or device, nor a symbolic link.
    explicit QSettingsStore(const QString &filePath);

    /// ~/.config/VYRERunner/VYRERunner.conf (honours XDG_CONFIG_HOME).
    static QString defaultFilePath();

    std::optional<QStringList> stringArray(const QString &key) const override;
    WriteResult setStringArray(const QString &key, const QStringList &values) override;
    std::optional<QString> string(const QString &key) const override;
    WriteResult setString(const QString &key, const QString &value) override;
    bool contains(const QString &key) const override;

private:
    /// Rereads the file; false (and nothing read) when it is not a regular file.
    bool sync() const;
    /// Applies `change` and writes it to the file: nothing when it worked, otherwise why not.
    WriteResult write(const std::function<void(QSettings &)> &change);

    const QString m_filePath;
    mutable QSettings m_settings; // for reading
};
