/*
 * Keeps strings and string arrays in an INI file through one QSettings object. Each read syncs
 * first, so that it sees what another process has written, and each write ends with a sync. A key
 * holds one kind of value at a time: a write first removes what stood under it, plain value or
 * group.
 */
#include "platform/QSettingsStore.h"

#include <QRegularExpression>
#include <QStandardPaths>

namespace {
const QString kSizeKey = QStringLiteral("size");
const QString kValueKey = QStringLiteral("value");
} // namespace

QSettingsStore::QSettingsStore(const QString &filePath) : m_settings(filePath, QSettings::IniFormat)
{
}

QString QSettingsStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/VYRERunner/VYRERunner.conf");
}

std::optional<QStringList> QSettingsStore::stringArray(const QString &key) const
{
    m_settings.sync();
    // An array is a group holding "size"; a plain value under the key is another kind.
    if (m_settings.contains(key) || !m_settings.contains(key + u'/' + kSizeKey))
        return std::nullopt;
    bool sizeOk = false;
    const int size = m_settings.value(key + u'/' + kSizeKey).toInt(&sizeOk);
    if (!sizeOk || size < 0)
        return std::nullopt;
    QStringList values;
    values.reserve(size);
    m_settings.beginReadArray(key);
    bool allStrings = true;
    for (int i = 0; i < size && allStrings; ++i) {
        m_settings.setArrayIndex(i);
        const QVariant v = m_settings.value(kValueKey);
        // An entry missing from the file gives an invalid QVariant, so a size of 3 with only two
        // entries rejects the whole array. The return waits until after endArray(), which takes
        // the array's prefix off later keys.
        allStrings = v.typeId() == QMetaType::QString;
        values << v.toString();
    }
    m_settings.endArray();
    if (!allStrings)
        return std::nullopt;
    return values;
}

void QSettingsStore::setStringArray(const QString &key, const QStringList &values)
{
    // Without this, going from three entries to one would leave the old second and third in the
    // file.
    m_settings.remove(key);
    m_settings.beginWriteArray(key, int(values.size()));
    for (int i = 0; i < values.size(); ++i) {
        m_settings.setArrayIndex(i);
        m_settings.setValue(kValueKey, values[i]);
    }
    m_settings.endArray();
    // An empty array writes no entries; keep its size so it reads back as empty.
    m_settings.setValue(key + u'/' + kSizeKey, int(values.size()));
    m_settings.sync();
}

std::optional<QString> QSettingsStore::string(const QString &key) const
{
    m_settings.sync();
    const QVariant v = m_settings.value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

void QSettingsStore::setString(const QString &key, const QString &value)
{
    m_settings.remove(key);
    m_settings.setValue(key, value);
    m_settings.sync();
}

bool QSettingsStore::contains(const QString &key) const
{
    m_settings.sync();
    // Keys below the name count too, which is how an array is found: "a.b" matches "a.b/size" but,
    // being escaped and closed by the slash, neither "aXb/size" nor "a.bc/size".
    return m_settings.contains(key) || !m_settings.allKeys().filter(QRegularExpression(
                                           QStringLiteral("^") + QRegularExpression::escape(key) +
                                           QStringLiteral("/"))).isEmpty();
}
