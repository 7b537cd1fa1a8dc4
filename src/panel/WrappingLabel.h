#pragma once

#include "panel/PaintCache.h"

#include <QTextLayout>
#include <QWidget>

#include <array>
#include <cstddef>

/// A plain-text label that shows its whole text: it wraps at word boundaries,
/// or anywhere inside a word too long for the line, and asks for exactly the
/// height the text needs at the width it is given. It never interprets markup.
/// Optionally the user can select the text with the mouse and copy it.
///
/// What it draws is bounded: a text longer than kMaxShownChars shows its
/// first kMaxShownChars characters followed by "…", so laying out and painting
/// cost the same for a text of a few kilobytes as for one of many megabytes.
/// The whole text stays in text(), and copying a selection that covers the
/// whole shown text copies the whole text.
class WrappingLabel : public QWidget
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxShownChars = 4000;

    explicit WrappingLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    /// The whole text, as set.
    QString text() const { return m_text; }
    /// What is drawn: the text, or its first kMaxShownChars characters and "…".
    QString shownText() const { return m_shown; }
    /// The shown text that fits the bound for `text`.
    static QString boundedText(const QString &text);

    void setSelectable(bool selectable);
    bool isSelectable() const { return m_selectable; }
    Qt::TextInteractionFlags textInteractionFlags() const;

    /// The selection, as positions in the shown text (equal when nothing is selected).
    qsizetype selectionStart() const { return std::min(m_anchor, m_cursor); }
    qsizetype selectionEnd() const { return std::max(m_anchor, m_cursor); }
    /// The text that copying gives now.
    QString selectedText() const;
    /// Where the caret at `position` of the shown text would be drawn.
    QRect cursorRect(qsizetype position) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    /// Lays the shown text out at `width` into `layout`; returns the height used.
    qreal layOut(QTextLayout &layout, int width) const;
    /// The layout at `width`, laid out again only when the width or the text changed.
    QTextLayout &layoutAt(int width) const;
    QTextLayout &currentLayout() const;
    qsizetype positionAt(const QPoint &point) const;
    void copySelection() const;
    void selectAll();
    void invalidateMetrics();

    QString m_text;
    QString m_shown;
    bool m_selectable = false;
    bool m_selecting = false;
    qsizetype m_anchor = 0;
    qsizetype m_cursor = 0;
    mutable QTextLayout m_layout;
    mutable int m_layoutWidth = -1;
    mutable int m_layoutHeight = 0;
    /// Heights for the last few widths asked: a layout pass asks for several
    /// widths in turn (the row's, the window's), each again and again.
    struct HeightAt
    {
        int width = -1;
        int height = 0;
    };
    mutable std::array<HeightAt, 4> m_heights;
    mutable std::size_t m_nextHeight = 0;
    mutable int m_idealWidth = -1;
    mutable int m_idealHeight = 0;
    PaintCache m_paintCache;
};
