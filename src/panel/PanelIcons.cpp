/*
 * Loads the brand image and draws the panel's small pixmaps. Drawing happens on a transparent
 * canvas allocated at physical size and tagged with the device pixel ratio, so the painting code
 * can use logical coordinates at any scale. A null brand image comes back as a null pixmap, which
 * leaves the choice of a substitute to the caller.
 */
#include "panel/PanelIcons.h"

#include "platform/Resources.h"

#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kHeaderIcon = 18;
constexpr int kSymbol = 16;

QPixmap transparentPixmap(int side, qreal dpr)
{
    // With side 18 and ratio 1.5 this allocates 27 x 27 pixels, yet painters see 18 x 18 once the
    // ratio is set. The fill is needed because a new pixmap starts with undefined contents.
    QPixmap pm(QSize(side, side) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    return pm;
}

} // namespace

QImage loadBrandImage(const QString &resourcesDir)
{
    const std::optional<QString> file = resourceFile(resourcesDir, kBrandIconFile);
    if (!file)
        return {};
    // Read as PNG only: guessing the format would load every image-format
    // plugin (and its codec library) into the process for good.
    QImageReader reader(*file, "png");
    reader.setAutoDetectImageFormat(false);
    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}

bool brandIconAvailable(const QString &resourcesDir)
{
    // Decodes the whole file and drops the image, so each call costs a full read.
    return !loadBrandImage(resourcesDir).isNull();
}

QPixmap headerBrandPixmap(const QImage &image, qreal dpr)
{
    if (image.isNull())
        return {};
    QPixmap pm = transparentPixmap(kHeaderIcon, dpr);
    QPainter p(&pm);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF target(0, 0, kHeaderIcon, kHeaderIcon);
    QPainterPath clip;
    clip.addRoundedRect(target, 4, 4);
    p.setClipPath(clip);
    p.drawImage(target, image, QRectF(image.rect()));
    return pm;
}

QPixmap terminalSymbolPixmap(qreal dpr)
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("utilities-terminal"));
    if (!themed.isNull()) {
        QPixmap pm = themed.pixmap(QSize(kSymbol, kSymbol), dpr);
        if (!pm.isNull())
            return pm;
    }
    QPixmap pm = transparentPixmap(kSymbol, dpr);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(44, 44, 48));
    // Spans 0.5 to 15.5 across and 1.5 to 14.5 down, which keeps the antialiased edge inside the
    // 16-unit canvas.
    p.drawRoundedRect(QRectF(0.5, 1.5, 15, 13), 3, 3);
    QPen pen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF{QPointF(4, 5), QPointF(7, 8), QPointF(4, 11)});
    p.drawLine(QPointF(8.5, 11), QPointF(12, 11));
    return pm;
}

QPixmap updateSymbolPixmap(const QColor &orange, qreal dpr)
{
    QPixmap pm = transparentPixmap(kSymbol, dpr);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(orange);
    p.drawEllipse(QRectF(0.5, 0.5, kSymbol - 1, kSymbol - 1));
    QPen pen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawLine(QPointF(8, 4), QPointF(8, 11.5));
    p.drawPolyline(QPolygonF{QPointF(4.8, 8.5), QPointF(8, 11.7), QPointF(11.2, 8.5)});
    return pm;
}
