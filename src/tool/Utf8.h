#pragma once

#include <QByteArrayView>

/// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
/// nothing above U+10FFFF, no sequence cut off at the end). Runs of ASCII
/// are checked eight bytes at a time.
bool isValidUtf8(QByteArrayView bytes);
