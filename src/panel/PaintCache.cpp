#include "panel/PaintCache.h"

#include <QBrush>
#include <QEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QVariant>
#include <QWidget>

#include <cmath>
#include <optional>

namespace {

// One mebipixel (4 MiB): many times any of the panel's widgets.
constexpr qint64 kMaxPixels = 1024 * 1024;

quint64 g_imagesMade = 0;
/// Set on a widget whose caches, and those of every widget inside it, are off.
constexpr char kDrawDirectly[] = "vyrePaintCacheOff";

bool enabledFor(const QWidget &widget)
{
    for (const QWidget *w = &widget; w; w = w->parentWidget()) {
        if (w->property(kDrawDirectly).toBool())
            return false;
    }
    return true;
}

/// The one opaque colour `widget` is drawn on, if it is drawn on one: the
/// background of the nearest widget (itself or an ancestor) that fills its
/// background, or of the window. Widgets in between draw nothing of their own
/// below their children; a styled (style sheet) background breaks that.
std::optional<QColor> plainBackground(const QWidget &widget)
{
    for (const QWidget *w = &widget; w; w = w->parentWidget()) {
        if (w->testAttribute(Qt::WA_StyledBackground) ||
            w->testAttribute(Qt::WA_TranslucentBackground))
            return std::nullopt;
        if (!w->autoFillBackground() && !w->isWindow())
            continue;
        if (w->isWindow() && !w->autoFillBackground() &&
            w->testAttribute(Qt::WA_NoSystemBackground))
            return std::nullopt;
        const QBrush brush = w->palette().brush(w->backgroundRole());
        if (brush.style() != Qt::SolidPattern || !brush.isOpaque())
            return std::nullopt;
        return brush.color();
    }
    return std::nullopt;
}

/// Whether pixels drawn into a 32-bit RGB image are the ones drawn on `painter`'s device.
bool sameRasterAs(QPainter &painter)
{
    if (!painter.paintEngine() || painter.paintEngine()->type() != QPaintEngine::Raster)
        return false;
    const QPaintDevice *device = painter.paintEngine()->paintDevice();
    if (!device)
        return false;
    if (device->devType() == QInternal::Image) {
        switch (static_cast<const QImage *>(device)->format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            return true;
        default:
            return false;
        }
    }
    if (device->devType() == QInternal::Pixmap)
        return static_cast<const QPixmap *>(device)->depth() == 32;
    return false;
}

/// Whether `transform` only moves, by whole pixels (as when a widget is drawn
/// into another's image), so that an image lands on the pixels drawing would.
bool movesByWholePixels(const QTransform &transform)
{
    return transform.type() <= QTransform::TxTranslate &&
           transform.dx() == std::round(transform.dx()) &&
           transform.dy() == std::round(transform.dy());
}

/// A painter on `image` set up as QPainter sets up one opened on `widget`.
void beginLike(QPainter &painter, QImage &image, const QWidget &widget)
{
    painter.begin(&image);
    const QPalette &palette = widget.palette();
    painter.setPen(QPen(palette.brush(widget.foregroundRole()), 1));
    painter.setBackground(palette.brush(widget.backgroundRole()));
    painter.setFont(widget.font());
    painter.setLayoutDirection(widget.layoutDirection());
}

} // namespace

void PaintCache::setEnabled(QWidget &panel, bool enabled)
{
    panel.setProperty(kDrawDirectly, enabled ? QVariant() : QVariant(true));
}

quint64 PaintCache::imagesMade()
{
    return g_imagesMade;
}

void PaintCache::paint(QWidget &widget, const Key &key, const std::function<void(QPainter &)> &draw)
{
    QPainter painter(&widget);
    const qreal dpr = widget.devicePixelRatioF();
    const std::optional<QColor> background =
        enabledFor(widget) ? plainBackground(widget) : std::nullopt;
    if (!background || dpr != std::round(dpr) || widget.size().isEmpty() ||
        !movesByWholePixels(painter.worldTransform()) || !sameRasterAs(painter)) {
        draw(painter);
        return;
    }
    const QSize pixels = widget.size() * dpr;
    if (qint64(pixels.width()) * pixels.height() > kMaxPixels) {
        // A very long text: its image would cost more memory than drawing it costs time.
        m_entries.clear();
        draw(painter);
        return;
    }
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries.at(i);
        if (entry.key == key && entry.background == *background && entry.image.size() == pixels &&
            entry.image.devicePixelRatio() == dpr) {
            if (i > 0)
                m_entries.move(i, 0);
            painter.drawImage(QPoint(0, 0), m_entries.constFirst().image);
            return;
        }
    }

    // Images for another size or background are of no more use.
    m_entries.removeIf([&](const Entry &old) {
        return old.background != *background || old.image.size() != pixels ||
               old.image.devicePixelRatio() != dpr;
    });
    ++g_imagesMade;
    Entry entry{key, *background, QImage(pixels, QImage::Format_RGB32)};
    entry.image.setDevicePixelRatio(dpr);
    // Fonts in points become the same pixel sizes as on the widget.
    entry.image.setDotsPerMeterX(qRound(widget.logicalDpiX() / 0.0254));
    entry.image.setDotsPerMeterY(qRound(widget.logicalDpiY() / 0.0254));
    entry.image.fill(*background);
    QPainter onImage;
    beginLike(onImage, entry.image, widget);
    draw(onImage);
    onImage.end();
    painter.drawImage(QPoint(0, 0), entry.image);
    m_entries.prepend(std::move(entry));
    while (m_entries.size() > m_maxImages)
        m_entries.removeLast();
}

bool PaintCache::invalidateOn(const QEvent &event)
{
    switch (event.type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
        invalidate();
        return true;
    default:
        return false;
    }
}
