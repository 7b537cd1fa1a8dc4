#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

/// File name of the brand image in the resources folder.
inline const QString kBrandIconFile = QStringLiteral("VYREBrandIcon.png");

/// The brand image decoded from `resourcesDir`, or a null image when the file
/// is missing or does not decode.
QImage loadBrandImage(const QString &resourcesDir);

/// Whether the brand image is there and decodes.
bool brandIconAvailable(const QString &resourcesDir);

/// The header's brand icon: `image` stretched to 18 x 18 (smooth) and clipped
/// to a rounded rectangle of radius 4, at device pixel ratio `dpr`.
QPixmap headerBrandPixmap(const QImage &image, qreal dpr);

/// A terminal glyph that stands in for a missing brand image: the theme's
/// terminal icon when there is one, else a drawn prompt in a dark frame.
QPixmap terminalSymbolPixmap(qreal dpr);

/// The update banner's symbol: a white down arrow in a filled orange circle.
QPixmap updateSymbolPixmap(const QColor &orange, qreal dpr);
