/*
 * Draws a wrapped, optionally selectable text and limits the work for a huge one by cutting it
 * into blocks that are laid out when needed. A new text rebuilds the blocks and drops all
 * measurements; the next height query, paint or hit test goes through heightsAt, which settles the
 * block heights and whether the text shows in full or in a box with its own scroll bar. In a long
 * text heights start as estimates, and laidOut replaces them with real ones as blocks are used,
 * shifting the blocks below. Const methods fill these shared caches, so even painting changes
 * them.
 */
#include "panel/WrappingLabel.h"

#include "panel/LabelAccessible.h"

#include <QAbstractSlider>
#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

/// The most blocks kept laid out at once in a box: a screenful and then some.
constexpr std::size_t kMaxLaidBlocks = 16;
/// The accessible name carries at most this much; the text interface has it all.
constexpr qsizetype kMaxAccessibleNameChars = 64 * 1024;

bool isBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar(QChar::ParagraphSeparator);
}

/// A block of the text as QTextLayout reads it: every line break becomes a
/// line separator (a CR before an LF becomes a zero-width space), one unit for
/// one unit, so positions in both are the same.
QString layoutText(QStringView block)
{
    QString text = block.toString();
    // Left to right matters: a CR looks at the unit after it, which must still be the original LF.
    // "a\r\nb" becomes a, U+200B, U+2028, b, four units as before.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' || c == QChar(QChar::ParagraphSeparator))
            text[i] = QChar(QChar::LineSeparator);
        else if (c == u'\r')
            text[i] = (i + 1 < text.size() && text.at(i + 1) == u'\n')
                          ? QChar(0x200B)
                          : QChar(QChar::LineSeparator);
    }
    return text;
}

// Both the kept layouts and the throwaway ones of exactHeight come from here, so a height measured
// for another width follows the same wrapping rules as the drawn text.
std::unique_ptr<QTextLayout> newLayout(QStringView block, const QFont &font)
{
    auto layout = std::make_unique<QTextLayout>(layoutText(block), font);
    QTextOption option;
    // A word wider than the line is broken inside, so a long path or URL does not run out of the
    // label.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    return layout;
}

/// Lays `layout` out at `width`; returns the height used (at least one line).
int layOut(QTextLayout &layout, int width, const QFontMetrics &fm)
{
    qreal y = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        // The width decides which text falls on the line, so it has to be set before the height is
        // read. Zero or negative widths count as 1.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    // An empty block has no height of its own from the text; the line spacing keeps it as tall as
    // one blank line.
    return int(std::ceil(std::max<qreal>(y, fm.lineSpacing())));
}

// The nearest scroll area above the widget, or nullptr when there is none or it holds no widget;
// callers can therefore map into area->widget() without a check of their own.
QScrollArea *enclosingScrollArea(const QWidget *widget)
{
    for (QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w))
            return area->widget() ? area : nullptr;
    }
    return nullptr;
}

/// A static text whose text interface gives all of it, and the selection.
class WrappingLabelAccessible final : public LabelAccessible
{
public:
    using LabelAccessible::LabelAccessible;

protected:
    WrappingLabel *label() const { return static_cast<WrappingLabel *>(widget()); }
    QString wholeText() const override { return label()->text(); }
    QString name() const override
    {
        // The name carries a bounded part; the text interface has it all.
        const QString all = label()->text();
        if (all.size() <= kMaxAccessibleNameChars)
            return all;
        // When the last unit kept would be the first half of a surrogate pair, the bool counts as
        // 1 and the cut moves one unit back, so the name does not end in half a character.
        const qsizetype cut =
            kMaxAccessibleNameChars - all.at(kMaxAccessibleNameChars - 1).isHighSurrogate();
        return all.first(cut) + QChar(0x2026);
    }
    std::pair<qsizetype, qsizetype> selected() const override
    {
        return {label()->selectionStart(), label()->selectionEnd()};
    }
    void select(qsizetype start, qsizetype end) override { label()->setSelection(start, end); }
    QRect caret(qsizetype position) const override { return label()->cursorRect(position); }
    qsizetype positionAt(const QPoint &point) const override { return label()->positionAt(point); }
    void bringIntoView(qsizetype position) override { label()->scrollTo(position); }
    /// A short text is searched whole, as Qt does; in a long one the search
    /// reads the block that holds the position and one on either side of it.
    /// Blocks end at line breaks, so a line shorter than a block is whole in it.
    std::pair<qsizetype, qsizetype> pieceAround(qsizetype position) const override
    {
        const qsizetype n = label()->text().size();
        if (n <= WrappingLabel::kExactChars)
            return {0, n};
        // A block's end lies before its line break, and a CR LF takes two units, so end + 2 is the
        // first position sure to be past the break. One before the start belongs to the previous
        // block, whether that is its last character or the break after it.
        const auto [blockStart, blockEnd] = label()->blockAround(position);
        return {label()->blockAround(std::max<qsizetype>(0, blockStart - 1)).first,
                label()->blockAround(std::min(n, blockEnd + 2)).second};
    }
};

// Qt asks with the object's class name and takes nullptr as "not mine", then tries other
// factories. The name check is what makes the static_cast valid.
QAccessibleInterface *accessibleFor(const QString &className, QObject *object)
{
    if (className == QLatin1String("WrappingLabel") && object->isWidgetType())
        return new WrappingLabelAccessible(static_cast<WrappingLabel *>(object));
    return nullptr;
}

} // namespace

WrappingLabel::WrappingLabel(QWidget *parent) : QWidget(parent)
{
    // A static initialiser runs once per process, so the factory is installed by the first label
    // and not again by later ones.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(accessibleFor);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts consult heightForWidth only for widgets whose size policy says so; without this the
    // wrapped height would be ignored.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setForegroundRole(QPalette::WindowText);
    m_bar = new QScrollBar(Qt::Vertical, this);
    // Keyboard focus stays with the label, whose keyPressEvent drives the bar itself.
    m_bar->setFocusPolicy(Qt::NoFocus);
    m_bar->hide();
    connect(m_bar, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    setSelectable(false);
    // Even an empty text yields one empty block. Lookups such as blockAtY use m_blocks.size() - 1
    // and rely on the list not being empty.
    splitIntoBlocks();
}

WrappingLabel::~WrappingLabel() = default;

void WrappingLabel::setText(const QString &text)
{
    // The same text again is common (every update of the panel sets every
    // label); compare the cheap way first so a huge text is not scanned.
    if (text.constData() == m_text.constData() && text.size() == m_text.size())
        return;
    if (text.size() == m_text.size() && text == m_text)
        return;
    m_text = text;
    // Selection positions index the old text and could lie past the end of a shorter new one.
    m_anchor = m_cursor = 0;
    splitIntoBlocks();
    invalidateMetrics();
    m_bar->setValue(0);
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

// Cuts m_text into consecutive blocks of at most kBlockChars units, preferring the last line break
// in reach, then the last space, then a hard cut. A break that ends a block belongs to neither
// neighbour, while a space stays in the block before it. With a bound of 4, "ab\ncdef" gives {0,
// 2} and {3, 4}; position 2, the break, is in no block.
void WrappingLabel::splitIntoBlocks()
{
    m_blocks.clear();
    const QStringView text(m_text);
    const qsizetype n = text.size();
    // Most texts have no line break, or no space, at all: then no scan looks for them.
    const bool anyBreak = text.contains(u'\n') || text.contains(u'\r') ||
                          text.contains(QChar(QChar::ParagraphSeparator));
    const bool anySpace = n > kBlockChars && text.contains(u' ');
    qsizetype start = 0;
    for (;;) {
        const qsizetype bound = std::min(n, start + kBlockChars);
        // The breaks up to the bound, and one right at it (it ends this block);
        // a CR before an LF is one break with it.
        qsizetype breaks = 0;
        qsizetype lastBreak = -1;
        if (anyBreak) {
            // One unit past the bound is looked at so that a line of exactly the bound's length
            // ends at its break instead of being cut, which would leave an empty block behind it.
            const qsizetype scanEnd = std::min(n, bound + 1);
            for (qsizetype i = start; i < scanEnd; ++i) {
                const QChar c = text[i];
                if (!isBreak(c) || (c == u'\r' && i + 1 < n && text[i + 1] == u'\n'))
                    continue;
                ++breaks;
                lastBreak = i;
            }
        }
        if (bound == n) {
            // The rest of the text fits: one block, its breaks inside it.
            m_blocks.push_back({start, n - start, breaks});
            break;
        }
        // Several short lines share a block: it ends at the last break found, not the first, and
        // that break is left out of its count. With "ab\r\n", end steps back over the CR too, so
        // neither unit is drawn.
        if (lastBreak >= 0) {
            qsizetype end = lastBreak;
            if (text[end] == u'\n' && end > start && text[end - 1] == u'\r')
                --end;
            m_blocks.push_back({start, end - start, breaks - 1});
            start = lastBreak + 1;
            continue;
        }
        // A line longer than the bound: cut after its last space before it, or at it.
        qsizetype cut = bound;
        if (anySpace) {
            // Stopping above start means the block takes in more than the space alone, so the loop
            // moves on with every cut.
            for (qsizetype i = bound - 1; i > start; --i) {
                if (text[i] == u' ') {
                    cut = i + 1;
                    break;
                }
            }
        }
        if (cut == bound &&
            (text[cut - 1].isHighSurrogate() || (text[cut - 1] == u'\r' && text[cut] == u'\n')))
            --cut; // never between the halves of a character, nor of a CR LF
        m_blocks.push_back({start, cut - start, 0});
        start = cut;
    }
}

void WrappingLabel::setSelectable(bool selectable)
{
    m_selectable = selectable;
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    setContextMenuPolicy(selectable ? Qt::DefaultContextMenu : Qt::NoContextMenu);
    setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    // A selection left behind would stay highlighted with no way for the user to clear it.
    if (!selectable && m_anchor != m_cursor) {
        m_anchor = m_cursor = 0;
        update();
    }
}

Qt::TextInteractionFlags WrappingLabel::textInteractionFlags() const
{
    return m_selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                        : Qt::NoTextInteraction;
}

// Either order is accepted: start becomes the fixed end and end the moving one, and both are
// clamped to the text. No accessibility event is sent from here.
void WrappingLabel::setSelection(qsizetype start, qsizetype end)
{
    m_anchor = std::clamp<qsizetype>(start, 0, m_text.size());
    m_cursor = std::clamp<qsizetype>(end, 0, m_text.size());
    update();
}

// A guess without layout: the larger of the block's own line count and its average width wrapped.
// 1000 characters of 7 points at width 300 give (7000 + 299) / 300 = 24 lines. The 64-bit steps
// keep a long block from overflowing before the result is capped.
int WrappingLabel::estimatedHeight(const Block &block, int width) const
{
    const QFontMetrics fm = fontMetrics();
    const qint64 wide = qint64(block.length) * std::max(1, fm.averageCharWidth());
    const qint64 wrapped = (wide + std::max(1, width) - 1) / std::max(1, width);
    const qint64 lines = std::max<qint64>({1, block.breaks + 1, wrapped});
    return int(std::min<qint64>(lines * fm.lineSpacing(), QWIDGETSIZE_MAX));
}

// Brings every height-related cache to this width; methods that read m_tops or m_boxed call it
// first. A repeated call with the same width returns at once, so anything else that changes the
// metrics must go through invalidateMetrics.
void WrappingLabel::heightsAt(int width) const
{
    if (m_heightsWidth == width)
        return;
    m_heightsWidth = width;
    m_textWidth = width;
    // Long texts go straight to the box. Others are measured at full width first and boxed only if
    // that turns out too tall; they are then measured again, because the bar takes some of the
    // width.
    m_boxed = !exact();
    if (!m_boxed) {
        computeHeights();
        m_boxed = m_tops.back() > kMaxInlineHeight;
    }
    if (m_boxed) {
        // A box of its own, the bar beside the text.
        m_textWidth = std::max(1, width - m_bar->sizeHint().width());
        computeHeights();
    }
    updateBar();
}

void WrappingLabel::computeHeights() const
{
    // Layouts made for the previous width would have the wrong line breaks.
    m_laid.clear();
    const std::size_t count = m_blocks.size();
    m_blockHeights.resize(count);
    // Estimates come first even when all blocks are about to be laid out, since laidOut compares
    // with the stored height and sums the tops again when it differs.
    for (std::size_t i = 0; i < count; ++i)
        m_blockHeights[i] = estimatedHeight(m_blocks[i], m_textWidth);
    sumHeights();
    if (exact()) {
        for (std::size_t i = 0; i < count; ++i)
            laidOut(i);
    }
}

// The height at a width other than the current one. The layouts are thrown away, and m_laid,
// m_tops and the bar stay as they are for the width being shown.
qint64 WrappingLabel::exactHeight(int width) const
{
    qint64 total = 0;
    for (const Block &block : m_blocks) {
        auto layout = newLayout(QStringView(m_text).sliced(block.start, block.length), font());
        total += layOut(*layout, width, fontMetrics());
    }
    return total;
}

// Half the screen's usable height, or 400 without a screen, but not less than ten lines. A usable
// height of 1000 gives 500.
int WrappingLabel::boxHeight() const
{
    const QScreen *on = screen();
    const int room = on ? on->availableGeometry().height() / 2 : 400;
    return std::max(room, 10 * fontMetrics().lineSpacing());
}

bool WrappingLabel::isBoxed() const
{
    heightsAt(width());
    return m_boxed;
}

qint64 WrappingLabel::contentHeight() const
{
    heightsAt(width());
    return m_tops.back();
}

int WrappingLabel::scrollOffset() const
{
    return m_boxed ? m_bar->value() : 0;
}

// Needs m_boxed and m_tops to be current. The range is what does not fit in view: 5000 of content
// in a height of 540 scrolls from 0 to 4460. Content shorter than the view gives an empty range.
void WrappingLabel::updateBar() const
{
    if (!m_boxed) {
        m_bar->hide();
        return;
    }
    const int view = std::max(1, height());
    m_bar->setRange(
        0, int(std::clamp<qint64>(m_tops.back() - view, 0, std::numeric_limits<int>::max())));
    m_bar->setPageStep(view);
    m_bar->setSingleStep(fontMetrics().lineSpacing());
    const int extent = m_bar->sizeHint().width();
    m_bar->setGeometry(width() - extent, 0, extent, height());
    m_bar->show();
}

// m_tops holds one entry more than there are blocks: the last is the total height. Heights 20, 40,
// 20 give tops 0, 20, 60, 80.
void WrappingLabel::sumHeights() const
{
    m_tops.resize(m_blockHeights.size() + 1);
    qint64 y = 0;
    for (std::size_t i = 0; i < m_blockHeights.size(); ++i) {
        m_tops[i] = y;
        y += m_blockHeights[i];
    }
    m_tops.back() = y;
}

// Returns the block's layout, most recently used first. A first use may correct the block's height
// and so move all blocks below it, but not its own top; callers must read later tops after this
// call. The reference can be dropped by a later call once other blocks push it out.
QTextLayout &WrappingLabel::laidOut(std::size_t index) const
{
    for (auto it = m_laid.begin(); it != m_laid.end(); ++it) {
        if (it->block == index) {
            m_laid.splice(m_laid.begin(), m_laid, it);
            return *m_laid.front().layout;
        }
    }
    const Block &block = m_blocks[index];
    auto layout = newLayout(QStringView(m_text).sliced(block.start, block.length), font());
    const int height = layOut(*layout, m_textWidth, fontMetrics());
    if (m_blockHeights[index] != height) {
        m_blockHeights[index] = height;
        sumHeights();
        scheduleBarUpdate();
    }
    m_laid.push_front({index, std::move(layout)});
    // With exact() every block stays laid out. Otherwise the least recently used one goes, which
    // cannot be the block just added at the front.
    if (!exact() && m_laid.size() > kMaxLaidBlocks)
        m_laid.pop_back();
    return *m_laid.front().layout;
}

// Corrections arrive while painting or hit testing, so the bar is changed from the event loop
// afterwards rather than in the middle of that work. The flag merges many corrections into one
// update, and the label as context object cancels the timer if it is destroyed.
void WrappingLabel::scheduleBarUpdate() const
{
    if (!m_boxed || m_barUpdatePending)
        return;
    m_barUpdatePending = true;
    QTimer::singleShot(0, const_cast<WrappingLabel *>(this), [this] {
        m_barUpdatePending = false;
        updateBar();
    });
}

std::size_t WrappingLabel::blockAtY(qint64 y) const
{
    // m_tops is sorted: the last block whose top is at or above y.
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end() - 1, y);
    // With tops 0, 20, 60, 80, y = 20 finds 60 and steps back to block 1. The total is left out of
    // the search, so y = 100 gives the last block, and a negative y gives the first.
    const auto index = std::size_t(std::max<std::ptrdiff_t>(0, (it - m_tops.begin()) - 1));
    return std::min(index, m_blocks.size() - 1);
}

std::size_t WrappingLabel::blockAtPosition(qsizetype position) const
{
    const auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), position,
                                     [](qsizetype p, const Block &b) { return p < b.start; });
    // The break between two blocks counts as part of the one before it, because the next block
    // starts after it.
    return std::size_t(std::max<std::ptrdiff_t>(0, (it - m_blocks.begin()) - 1));
}

std::pair<qsizetype, qsizetype> WrappingLabel::blockAround(qsizetype position) const
{
    const Block &block = m_blocks[blockAtPosition(position)];
    return {block.start, block.start + block.length};
}

// Layouts may ask for several widths before settling. The current width is answered from m_tops,
// others from a small cache, so that trying widths does not throw away the layouts in use.
int WrappingLabel::heightForWidth(int width) const
{
    if (m_heightsWidth < 0)
        heightsAt(width); // the first width asked is the one the label gets
    if (width == m_heightsWidth)
        return m_boxed ? boxHeight() : int(m_tops.back());
    // Such a text is boxed at any width, so its height needs no layout.
    if (!exact())
        return boxHeight();
    for (const HeightAt &known : m_heights) {
        if (known.width == width)
            return known.height;
    }
    // Another width: its figure without disturbing the blocks laid out.
    const qint64 total = exactHeight(width);
    const int height = total > kMaxInlineHeight ? boxHeight() : int(total);
    m_heights[m_nextHeight] = {width, height};
    // The slots are reused in turn, the oldest figure being overwritten first.
    m_nextHeight = (m_nextHeight + 1) % m_heights.size();
    return height;
}

QSize WrappingLabel::sizeHint() const
{
    // Kept until invalidateMetrics sets it back to -1.
    if (m_idealWidth < 0) {
        // The widest line when nothing wraps but the text's own line breaks.
        // At that width each of them takes exactly one line, so no layout is
        // needed; a long text is measured by its average character.
        const QFontMetricsF fm(font());
        qreal widest = 0;
        qint64 lines = 0;
        if (exact()) {
            for (const Block &block : m_blocks) {
                const QString text =
                    layoutText(QStringView(m_text).sliced(block.start, block.length));
                for (const QStringView line :
                     QStringView(text).split(QChar(QChar::LineSeparator))) {
                    // Lines are measured after layoutText, so a CR LF splits once and its
                    // zero-width space stands where the CR was. A block "a\nb" counts as two
                    // lines.
                    widest = std::max(widest, fm.horizontalAdvance(line.toString()));
                    ++lines;
                }
            }
        } else {
            for (const Block &block : m_blocks)
                widest = std::max(widest, qreal(block.length) * fm.averageCharWidth());
        }
        const qreal tall = qreal(std::max<qint64>(1, lines)) * fm.lineSpacing();
        // Rounding up and adding one leaves slack, so fractional glyph widths do not force a wrap
        // at the label's own ideal width.
        m_idealWidth = int(std::min<qreal>(std::ceil(widest) + 1, QWIDGETSIZE_MAX));
        m_idealHeight = !exact() || tall > kMaxInlineHeight ? boxHeight() : int(std::ceil(tall));
    }
    return {m_idealWidth, m_idealHeight};
}

QSize WrappingLabel::minimumSizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    // Three wide letters are enough to shrink to, since the text wraps; a text narrower than that
    // asks for just its own width.
    const int width = std::min(sizeHint().width(), fm.horizontalAdvance(QLatin1Char('M')) * 3);
    return {width, fm.height()};
}

// The area is in content coordinates, with 0 at the top of the text. Blocks are laid out on the
// way down, so a paint costs what is in view and not the whole text.
void WrappingLabel::drawBlocks(QPainter &painter, const QRect &area) const
{
    for (std::size_t i = blockAtY(area.top()); i < m_blocks.size(); ++i) {
        QTextLayout &layout = laidOut(i); // may correct the tops from here on
        // Checked after laidOut, which leaves this block's own top unchanged; the tops of the
        // blocks before it were settled in earlier rounds.
        if (m_tops[i] > area.bottom())
            break;
        const Block &block = m_blocks[i];
        QList<QTextLayout::FormatRange> selections;
        // The selection is cut to this block and made relative to it: 90 to 130 in a block that
        // starts at 100 with length 50 becomes start 0, length 30.
        const qsizetype from = std::max(selectionStart(), block.start);
        const qsizetype to = std::min(selectionEnd(), block.start + block.length);
        if (from < to) {
            QTextLayout::FormatRange range;
            range.start = int(from - block.start);
            range.length = int(to - from);
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            selections.append(range);
        }
        layout.draw(&painter, QPointF(0, qreal(m_tops[i])), selections);
    }
}

void WrappingLabel::paintEvent(QPaintEvent *event)
{
    const QColor pen = palette().color(foregroundRole());
    heightsAt(width());
    // The cached image is keyed by the pen colour alone, so a selection or a scroll offset must
    // not reach it; those cases are drawn directly below.
    if (m_anchor == m_cursor && !m_boxed) {
        // The text alone, the same until the text, font, width or colour change.
        m_paintCache.paint(*this, {{}, {pen.rgba64()}}, [this, pen](QPainter &p) {
            p.setPen(pen);
            drawBlocks(p, rect());
        });
        return;
    }
    // Only what is to be painted: inside the box, what is in view.
    QPainter p(this);
    p.setPen(pen);
    const int offset = scrollOffset();
    // The painter moves up by the offset and the area down by it: at offset 500, rows 0 to 99 of
    // the widget show content rows 500 to 599.
    p.translate(0, -offset);
    drawBlocks(p, event->rect().translated(0, offset));
}

void WrappingLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        invalidateMetrics(); // the line breaks depend on the font
    else if (event->type() == QEvent::StyleChange || event->type() == QEvent::LayoutDirectionChange)
        m_paintCache.invalidate();
}

// A point above the text maps into the first block and one below it to the last line of the last
// block, so dragging outside still gives a valid position.
qsizetype WrappingLabel::positionAt(const QPoint &point) const
{
    heightsAt(width());
    const qint64 contentY = qint64(point.y()) + scrollOffset();
    const std::size_t index = blockAtY(contentY);
    const QTextLayout &layout = laidOut(index);
    const qreal y = qreal(contentY - m_tops[index]);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // Layout positions can be added to the block's start unchanged because layoutText keeps
        // one unit for each unit.
        if (y < line.y() + line.height() || i == layout.lineCount() - 1)
            return m_blocks[index].start + line.xToCursor(point.x());
    }
    return m_blocks[index].start;
}

QRect WrappingLabel::cursorRect(qsizetype position) const
{
    heightsAt(width());
    const std::size_t index = blockAtPosition(position);
    const Block &block = m_blocks[index];
    const QTextLayout &layout = laidOut(index);
    // A position on the break after a block is clamped to the block's end, which puts the caret
    // after the last character of that line.
    const int local = int(std::clamp<qsizetype>(position - block.start, 0, block.length));
    const QTextLine line = layout.lineForTextPosition(local);
    // Half the int range leaves room to add the line's own offset without overflow when the block
    // is far out of view.
    const int top =
        int(std::clamp<qint64>(m_tops[index] - scrollOffset(), std::numeric_limits<int>::min() / 2,
                               std::numeric_limits<int>::max() / 2));
    if (!line.isValid())
        return {0, top, 1, fontMetrics().height()};
    const int x = int(line.cursorToX(local));
    return QRect(x, top + int(line.y()), 1, int(std::ceil(line.height())));
}

void WrappingLabel::mousePressEvent(QMouseEvent *event)
{
    if (!m_selectable || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_selecting = true;
    m_anchor = m_cursor = positionAt(event->position().toPoint());
    update();
}

void WrappingLabel::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Dragged past the edge of what is in view: the box, or the panel, follows.
    const QPoint at = event->position().toPoint();
    if (m_boxed && (at.y() < 0 || at.y() >= height()))
        m_bar->setValue(m_bar->value() + (at.y() < 0 ? -1 : 1) * fontMetrics().lineSpacing());
    else if (QScrollArea *area = enclosingScrollArea(this)) {
        const QPoint inArea = mapTo(area->widget(), at);
        area->ensureVisible(inArea.x(), inArea.y(), 0, 0);
    }
    // Read after the scrolling above, so the box's new offset counts and the selection grows with
    // each move past the edge.
    m_cursor = positionAt(at);
    update();
}

void WrappingLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_selecting) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    m_cursor = positionAt(event->position().toPoint());
    update();
}

QString WrappingLabel::selectedText() const
{
    // Taken from m_text and not from a layout, so copied text has its original line breaks.
    return m_text.sliced(selectionStart(), selectionEnd() - selectionStart());
}

void WrappingLabel::copySelection() const
{
    if (m_anchor != m_cursor)
        QGuiApplication::clipboard()->setText(selectedText());
}

void WrappingLabel::selectAll()
{
    setSelection(0, m_text.size());
}

void WrappingLabel::keyPressEvent(QKeyEvent *event)
{
    if (m_selectable && event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (m_selectable && event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // Only a box scrolls by itself. Otherwise these keys go to the base class, which passes them
    // on to the parent.
    if (m_boxed) {
        const std::pair<QKeySequence::StandardKey, QAbstractSlider::SliderAction> moves[] = {
            {QKeySequence::MoveToEndOfDocument, QAbstractSlider::SliderToMaximum},
            {QKeySequence::MoveToStartOfDocument, QAbstractSlider::SliderToMinimum},
            {QKeySequence::MoveToNextPage, QAbstractSlider::SliderPageStepAdd},
            {QKeySequence::MoveToPreviousPage, QAbstractSlider::SliderPageStepSub},
        };
        for (const auto &[key, action] : moves) {
            if (event->matches(key)) {
                m_bar->triggerAction(action);
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

void WrappingLabel::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_selectable) {
        QWidget::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    QAction *copy = menu.addAction(tr("&Copy"), this, &WrappingLabel::copySelection);
    copy->setEnabled(m_anchor != m_cursor);
    menu.addAction(tr("Select All"), this, &WrappingLabel::selectAll);
    menu.exec(event->globalPos());
}

void WrappingLabel::scrollTo(qsizetype position)
{
    const QRect caret = cursorRect(position);
    if (m_boxed) {
        // A caret already in view moves nothing; otherwise it lands a third of the way down. With
        // height 300, value 1000 and caret top 450, the new value is 1350 and the caret shows at
        // 100.
        if (caret.top() < 0 || caret.bottom() >= height())
            m_bar->setValue(m_bar->value() + caret.top() - height() / 3);
        return;
    }
    if (QScrollArea *area = enclosingScrollArea(this)) {
        const QPoint top = mapTo(area->widget(), caret.topLeft());
        // Aims at the middle of the caret with its full height as margin, so the whole line
        // becomes visible and not just its top edge.
        area->ensureVisible(top.x(), top.y() + caret.height() / 2, 0, caret.height());
    }
}

void WrappingLabel::wheelEvent(QWheelEvent *event)
{
    if (!m_boxed) {
        QWidget::wheelEvent(event); // the panel scrolls
        return;
    }
    QCoreApplication::sendEvent(m_bar, event);
}

void WrappingLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    heightsAt(width());
    // heightsAt returns early when only the height changed, yet the bar's page, range and geometry
    // depend on the height too.
    updateBar();
}

// Must follow any change of text or font. Nothing is measured here: -1 makes the next heightsAt
// start afresh, and updateGeometry has the parent layout ask for the new sizes.
void WrappingLabel::invalidateMetrics()
{
    m_heightsWidth = -1;
    m_laid.clear();
    m_heights.fill({});
    m_idealWidth = -1;
    m_paintCache.invalidate();
    updateGeometry();
}
