/*
 * Builds icons by scaling one source image to each wanted size. The source is the brand image,
 * else the application's icon, which in turn comes from the window, the theme or a drawing made
 * here. As that last step needs no file, there is a picture to scale even when no resource is
 * installed. Pixmaps are used along the way, so the QGuiApplication must exist before a call.
 */
#include "app/MenuBarIcon.h"

#include "panel/PanelIcons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

namespace {

constexpr int kSide = 18;

QImage drawnApplicationImage()
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(52, 56, 64));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    QPen pen(QColor(240, 240, 240), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawPolyline(QPolygonF{QPointF(16, 20), QPointF(29, 32), QPointF(16, 44)});
    p.drawLine(QPointF(34, 44), QPointF(48, 44));
    return image;
}

QImage applicationImage()
{
    const QIcon icon = applicationIcon();
    // Asks for 36 pixels, the larger menu bar size. The icon may return a smaller pixmap, which
    // drawn() then enlarges, or a null one although the icon itself is not null; hence the check
    // below.
    const QPixmap pm = icon.pixmap(QSize(2 * kSide, 2 * kSide));
    return pm.isNull() ? drawnApplicationImage() : pm.toImage();
}

/// `source` over a transparent square of `side` pixels, stretched to fill it.
QPixmap drawn(const QImage &source, int side)
{
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setOpacity(1.0);
    // Width and height scale separately: a 100 x 50 source drawn at side 18 shrinks to 0.18 across
    // and 0.36 down, so it fills the square but loses its proportions.
    p.drawImage(QRectF(0, 0, side, side), source, QRectF(source.rect()));
    // Painting must have ended before the image is converted.
    p.end();
    return QPixmap::fromImage(out);
}

} // namespace

QIcon applicationIcon()
{
    // Looked up at each call, so a window icon set later is used by the next icon made.
    const QIcon window = QGuiApplication::windowIcon();
    if (!window.isNull())
        return window;
    const QIcon themed = QIcon::fromTheme(QStringLiteral("vyre-runner"));
    if (!themed.isNull())
        return themed;
    return QIcon(QPixmap::fromImage(drawnApplicationImage()));
}

QIcon makeMenuBarIcon(const QString &resourcesDir)
{
    // The 36-pixel pixmap lets a display with a scale of 2 show the icon without enlarging the
    // small one.
    return makeTrayIcon(resourcesDir, {kSide, 2 * kSide});
}

QIcon makeTrayIcon(const QString &resourcesDir, const QList<int> &sides)
{
    QImage source = loadBrandImage(resourcesDir);
    if (source.isNull())
        source = applicationImage();
    QIcon icon;
    // An empty `sides` adds no pixmap and gives a null icon.
    for (const int side : sides)
        icon.addPixmap(drawn(source, side));
    icon.setIsMask(false); // full colour: never tinted like a template
    return icon;
}
