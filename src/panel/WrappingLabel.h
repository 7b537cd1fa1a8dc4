#pragma once

#include "panel/PaintCache.h"

#include <QTextLayout>
#include <QWidget>

#include <array>
#include <cstddef>
#include <list>
#include <memory>
#include <vector>

class QScrollBar;

/// A plain-text label that shows its whole text: it wraps at word boundaries,
/// or anywhere inside a word too long for the line, and asks for the height
/// the text needs at the width it is given. It never interprets markup.
/// Optionally the user can select the text with the mouse and copy it.
///
/// However long the text, every character of it is drawn, selectable and
/// readable through the accessibility interface (its text interface), and the
/// cost stays bounded. The text is cut into blocks: at line breaks, and a line
/// longer than kBlockChars after its last space before that bound, or at the
/// bound (a cut inside a line starts a new line there). Each block is laid out
/// on its own.
///
/// A text of up to kExactChars is laid out whole, so its height is exact at
/// once, and it takes the height it needs, unless that is more than
/// kMaxInlineHeight. A taller or a longer text is shown in a box of its own:
/// half the screen high, with its own scroll bar, scrolled by the wheel, by
/// dragging a selection past its edge and by Ctrl+Home/End and Page Up/Down.
/// In the box only the blocks drawn or hit are laid out (a bounded number is
/// kept); the others have estimated heights, corrected as they are laid out.
/// Those corrections move only the box's scroll range, never the label's
/// own height, so the panel around it never jumps.
class WrappingLabel : public QWidget
{
    Q_OBJECT

public:
    static constexpr qsizetype kBlockChars = 2000;
    static constexpr qsizetype kExactChars = 32 * 1024;
    static constexpr int kMaxInlineHeight = 16 * 1024;

    explicit WrappingLabel(QWidget *parent = nullptr);
    ~WrappingLabel() override;

    void setText(const QString &text);
    /// The whole text, as set (and as drawn).
    QString text() const { return m_text; }

    void setSelectable(bool selectable);
    bool isSelectable() const { return m_selectable; }
    Qt::TextInteractionFlags textInteractionFlags() const;

    /// The selection, as positions in the text (equal when nothing is selected).
    qsizetype selectionStart() const { return std::min(m_anchor, m_cursor); }
    qsizetype selectionEnd() const { return std::max(m_anchor, m_cursor); }
    void setSelection(qsizetype start, qsizetype end);
    /// The text that copying gives now.
    QString selectedText() const;
    /// Where the caret at `position` of the text would be drawn (lays out its
    /// block), in the label's coordinates: outside it when scrolled away.
    QRect cursorRect(qsizetype position) const;
    /// The position of the text nearest to `point` (lays out its block).
    qsizetype positionAt(const QPoint &point) const;
    /// Whether the text is shown in a box of its own that scrolls.
    bool isBoxed() const;
    /// How far the box is scrolled (0 when not boxed).
    int scrollOffset() const;
    /// The height of the whole text as laid out so far (more than height() when boxed).
    qint64 contentHeight() const;
    /// Brings `position` into view: scrolls the box, or the scroll area the label is in.
    void scrollTo(qsizetype position);
    /// The start and end of the block that holds `position`: a run of the
    /// text that begins and ends at a line break (or at a cut of a long line).
    std::pair<qsizetype, qsizetype> blockAround(qsizetype position) const;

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
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    /// A run of the text laid out on its own: [start, start + length), without
    /// the line break that ends it; `breaks` line breaks inside it.
    struct Block
    {
        qsizetype start = 0;
        qsizetype length = 0;
        qsizetype breaks = 0;
    };
    struct Laid
    {
        std::size_t block = 0;
        std::unique_ptr<QTextLayout> layout;
    };

    bool exact() const { return m_text.size() <= kExactChars; }
    void splitIntoBlocks();
    /// Makes the block heights those at `width`: decides whether the text is
    /// boxed, and lays every block out when the text is exact.
    void heightsAt(int width) const;
    /// Every block's height at m_textWidth: laid out when exact(), estimated otherwise.
    void computeHeights() const;
    int estimatedHeight(const Block &block, int width) const;
    /// The height the text needs at `width` unboxed; exact() texts only.
    qint64 exactHeight(int width) const;
    int boxHeight() const;
    void updateBar() const;
    /// Block `index` laid out at m_textWidth; records its exact height.
    QTextLayout &laidOut(std::size_t index) const;
    void sumHeights() const;
    std::size_t blockAtY(qint64 y) const;
    std::size_t blockAtPosition(qsizetype position) const;
    void drawBlocks(QPainter &painter, const QRect &area) const;
    /// A block's corrected height changes the box's scroll range once the
    /// current paint or hit test is over.
    void scheduleBarUpdate() const;
    void copySelection() const;
    void selectAll();
    void invalidateMetrics();

    QString m_text;
    std::vector<Block> m_blocks;
    bool m_selectable = false;
    bool m_selecting = false;
    qsizetype m_anchor = 0;
    qsizetype m_cursor = 0;

    // Heights of the blocks at m_heightsWidth (text laid out at m_textWidth,
    // less than it by the bar when boxed): exact once laid out, estimated before.
    mutable int m_heightsWidth = -1;
    mutable int m_textWidth = -1;
    mutable bool m_boxed = false;
    mutable std::vector<int> m_blockHeights;
    mutable std::vector<qint64> m_tops; // m_tops[i]: top of block i; back(): the total
    /// Blocks laid out at m_textWidth, most recently used first (bounded unless exact()).
    mutable std::list<Laid> m_laid;
    mutable bool m_barUpdatePending = false;
    QScrollBar *m_bar = nullptr;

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
