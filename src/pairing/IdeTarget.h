#pragma once

#include <QList>
#include <QString>

/// One AI coding client the helper tool can register itself with.
struct IdeTarget
{
    QString id;    ///< the argument after "register"; the value kept in the selection
    QString label; ///< the name shown in the panel

    friend bool operator==(const IdeTarget &, const IdeTarget &) = default;
};

/// The built-in catalogue, in the order the panel lists it.
const QList<IdeTarget> &knownTargets();

/// The initial selection when none is stored, and the one id registered when
/// the selection is empty.
inline const QString kDefaultTargetId = QStringLiteral("claude-desktop");
