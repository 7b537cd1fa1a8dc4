#include "platform/qt/QSettingsStore.h"

#include "platform/PrivateFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>

#include <algorithm>

namespace {
const QString kSizeKey = QStringLiteral("size");
const QString kValueKey = QStringLiteral("value");

/// Why the settings file `filePath` cannot be written, as the system says it:
/// QSettings only tells that it failed, so a probe file beside it is written
/// the same way (folder created, data written and flushed) and the first
/// step that fails names the cause.
QString writeFailureReason(const QString &filePath)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    QFile probe(folder + QStringLiteral("/.vyre-runner-save-check"));
    QString why;
    if (!makeUserFolder(folder)) {
        const int error = errno;
        // Creating the file inside names most causes best.
        if (error == EPERM && foreignHome())
            why = QStringLiteral("nothing is created inside another user's home folder");
        else
            why = probe.open(QIODevice::WriteOnly) ? QStringLiteral("the folder cannot be created")
                                                   : probe.errorString();
    } else if (!probe.open(QIODevice::WriteOnly)) {
        why = probe.errorString();
    } else {
        const QByteArray block(64 * 1024, '\n');
        if (probe.write(block) != block.size() || !probe.flush())
            why = probe.errorString();
        else
            why = QStringLiteral("the file could not be replaced");
    }
    if (probe.isOpen())
        probe.close();
    QFile::remove(probe.fileName());
    return QDir::toNativeSeparators(filePath) + QStringLiteral(": ") + why;
}
/// What is wrong with the thing at `filePath` as a settings file, when
/// something other than a regular file or a folder is there: a FIFO or a
/// device would block or feed endless data to whoever opens it, and a
/// symbolic link would have the file it leads to overwritten. Nothing when
/// there is nothing, a regular file or a folder (which a write then names).
std::optional<QString> notASettingsFile(const QString &filePath)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(filePath).constData(), &st) != 0)
        return std::nullopt;
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("is a symbolic link; settings are not written through one");
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return QStringLiteral("not a regular file");
    return std::nullopt;
}

/// Whether the settings file can be read without waiting: a regular file,
/// or nothing at all.
bool safeToRead(const QString &filePath)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(filePath).constData(), &st) != 0)
        return true;
    return S_ISREG(st.st_mode);
}

} // namespace

QSettingsStore::QSettingsStore(const QString &filePath)
    // QSettings reads the file at once: something that is not a regular file
    // is not opened at all, and the store reads as empty.
    : m_filePath(filePath),
      m_settings(safeToRead(filePath) ? filePath : QString(), QSettings::IniFormat)
{
}

bool QSettingsStore::sync() const
{
    if (!safeToRead(m_filePath))
        return false;
    m_settings.sync();
    return true;
}

QString QSettingsStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/VYRERunner/VYRERunner.conf");
}

std::optional<QStringList> QSettingsStore::stringArray(const QString &key) const
{
    if (!sync())
        return std::nullopt;
    // An array is a group holding "size"; a plain value under the key is another kind.
    if (m_settings.contains(key) || !m_settings.contains(key + u'/' + kSizeKey))
        return std::nullopt;
    bool sizeOk = false;
    const int size = m_settings.value(key + u'/' + kSizeKey).toInt(&sizeOk);
    if (!sizeOk || size < 0)
        return std::nullopt;
    // The stored size is only a number in a file: no more entries are read
    // (or room made for) than the file holds.
    m_settings.beginGroup(key);
    const int present = int(m_settings.childGroups().size());
    m_settings.endGroup();
    const int count = std::min(size, present);
    QStringList values;
    values.reserve(count);
    m_settings.beginReadArray(key);
    bool allStrings = true;
    for (int i = 0; i < count && allStrings; ++i) {
        m_settings.setArrayIndex(i);
        const QVariant v = m_settings.value(kValueKey);
        allStrings = v.typeId() == QMetaType::QString;
        values << v.toString();
    }
    m_settings.endArray();
    if (!allStrings)
        return std::nullopt;
    return values;
}

WriteResult QSettingsStore::write(const std::function<void(QSettings &)> &change)
{
    // A QSettings keeps the first error it meets for good, so each write gets
    // an object of its own whose status tells about this write alone.
    if (const std::optional<QString> wrong = notASettingsFile(m_filePath))
        return WriteResult::failure(QDir::toNativeSeparators(m_filePath) + QStringLiteral(": ") +
                                    *wrong);
    // The folder is made as XDG folders are (QSettings would make it with
    // the umask's mode, and inside any home).
    if (!makeUserFolder(QFileInfo(m_filePath).absolutePath()))
        return WriteResult::failure(writeFailureReason(m_filePath));
    QSettings settings(m_filePath, QSettings::IniFormat);
    change(settings);
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return WriteResult::success();
    return WriteResult::failure(writeFailureReason(m_filePath));
}

WriteResult QSettingsStore::setStringArray(const QString &key, const QStringList &values)
{
    return write([&](QSettings &settings) {
        settings.remove(key);
        settings.beginWriteArray(key, int(values.size()));
        for (int i = 0; i < values.size(); ++i) {
            settings.setArrayIndex(i);
            settings.setValue(kValueKey, values[i]);
        }
        settings.endArray();
        // An empty array writes no entries; keep its size so it reads back as empty.
        settings.setValue(key + u'/' + kSizeKey, int(values.size()));
    });
}

std::optional<QString> QSettingsStore::string(const QString &key) const
{
    if (!sync())
        return std::nullopt;
    const QVariant v = m_settings.value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

WriteResult QSettingsStore::setString(const QString &key, const QString &value)
{
    return write([&](QSettings &settings) {
        settings.remove(key);
        settings.setValue(key, value);
    });
}

bool QSettingsStore::contains(const QString &key) const
{
    if (!sync())
        return false;
    return m_settings.contains(key) ||
           !m_settings.allKeys()
                .filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(key) +
                                           QStringLiteral("/")))
                .isEmpty();
}
