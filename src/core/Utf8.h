#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// Whether bytes are well-formed UTF-8 is QByteArrayView::isValidUtf8(): no
// overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut off
// at the end. What follows is what Qt does not offer.

/// The text of `bytes` when they are valid UTF-8 (as
/// QByteArrayView::isValidUtf8() tells), nothing otherwise. A leading
/// byte-order mark is kept as a character.
std::optional<QString> decodeUtf8Strictly(QByteArrayView bytes);

/// `prefix` followed by the text of `bytes`, which must be valid UTF-8,
/// taking the bytes over: they are decoded from the end in slices and given
/// back slice by slice, so the bytes and the text are never held in full at
/// the same time (for a large text that is about a third less memory at the
/// peak than decoding and then freeing).
QString decodeValidUtf8Consuming(QByteArray &&bytes, QStringView prefix = {});
