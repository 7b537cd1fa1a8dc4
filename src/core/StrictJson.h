#pragma once

#include <QByteArrayView>

/// Deepest nesting of arrays and objects that `isStrictJsonText` accepts.
inline constexpr int kStrictJsonMaxDepth = 512;

/// Whether `json` is exactly one JSON text by the grammar of RFC 8259:
/// whitespace only from space, tab, line feed and carriage return; no
/// comments, trailing commas, single quotes, leading zeros, bare fractions
/// (".5", "1."), plus signs, NaN or Infinity; no unescaped control characters
/// and no unknown escapes in strings. Nesting deeper than
/// `kStrictJsonMaxDepth` is refused. Bytes at or above 0x80 inside strings are
/// not checked: the caller hands in text it encoded as UTF-8 itself.
bool isStrictJsonText(QByteArrayView json);
