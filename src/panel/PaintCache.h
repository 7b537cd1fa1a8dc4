#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

#include <algorithm>
#include <array>
#include <functional>

class QEvent;
class QPainter;
class QWidget;

/// What a panel widget drew last, kept as an image of the whole widget, so
/// that showing the panel again copies pixels instead of laying out and
/// rasterising text and style elements anew.
///
/// The image is opaque: it starts as the plain colour the widget sits on (the
/// background of the nearest ancestor that fills one) and the widget draws on
/// it exactly as it would on the window, so the pixels are the same. Where that
/// cannot hold (a background that is not one opaque colour, a fractional
/// device pixel ratio, a painter that scales, rotates or moves by part of a pixel), and for a
/// widget of more than a mebipixel, the widget is drawn directly, as without the cache.
///
/// Each image belongs to a key: what may change between paints without the
/// widget being told (its style state, colours, the text it shows). The
/// widget calls invalidate() for everything else that changes its drawing
/// (text set, font, style, layout direction, elide mode); size, device pixel
/// ratio and background are checked on every paint.
class PaintCache
{
public:
    struct Key
    {
        QString text;
        std::array<quint64, 5> values{};
        bool operator==(const Key &other) const = default;
    };

    /// Images kept per widget, one per key seen last (a button's normal,
    /// hovered, pressed and focused faces).
    explicit PaintCache(int maxImages = 1) : m_maxImages(std::max(1, maxImages)) {}

    /// Paints `widget` in its paint event: `draw` paints the whole widget with
    /// the painter it is given, set up as a painter opened on the widget.
    void paint(QWidget &widget, const Key &key, const std::function<void(QPainter &)> &draw);

    /// Forgets every image.
    void invalidate() { m_entries.clear(); }

    /// For a widget's changeEvent(): forgets every image when `event` changes
    /// how the widget draws (its font, style or layout direction) and says
    /// whether it did.
    bool invalidateOn(const QEvent &event);

    /// Turns the caches of `panel` and every widget inside it off (each paint
    /// draws directly) or on again; for comparing both ways of drawing.
    static void setEnabled(QWidget &panel, bool enabled);
    /// How many images all caches have drawn so far.
    static quint64 imagesMade();

private:
    struct Entry
    {
        Key key;
        QColor background;
        QImage image;
    };

    QList<Entry> m_entries; // most recently used first
    int m_maxImages;
};
