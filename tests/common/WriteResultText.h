#pragma once

#include "platform/WriteResult.h"

#include <QByteArray>

/// How QCOMPARE shows a WriteResult (found by argument-dependent lookup).
inline char *toString(const WriteResult &result)
{
    const QByteArray text =
        result.ok() ? QByteArray("success") : "failure: \"" + result.errorText().toUtf8() + '"';
    return qstrdup(text.constData());
}
