#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>

/// Reads a build number: an optional single "+" or "-" followed by one or
/// more ASCII digits and nothing else, whose value fits a signed 64-bit
/// integer. Leading zeros are allowed ("0041" is 41). Anything else (spaces,
/// dots, letters, other digit forms, an overflowing value) gives nothing.
std::optional<qint64> parseBuildNumber(QStringView text);
