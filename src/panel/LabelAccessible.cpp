/*
 * Answers a screen reader's questions about a label's whole text by passing Qt's int offsets and
 * screen points on to hooks that the label overrides. The searches by word, sentence or line go
 * through inPiece(), which narrows the text to one run while Qt's own search works and then shifts
 * the bounds it found back. The narrowing travels through m_piece, which text(start, end) and
 * characterCount() read, so it must be {0, -1} again before anything else asks for the text.
 */
#include "panel/LabelAccessible.h"

#include <QWidget>

#include <algorithm>
#include <limits>

void *LabelAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The result is a void pointer and the class has two bases, so the cast must pick the text
    // interface's part of the object; a plain `this` would hand out another address.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString LabelAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
        return name();
    return QAccessibleWidget::text(kind);
}

void LabelAccessible::selection(int index, int *start, int *end) const
{
    // Only index 0 can hold a selection. A bare caret, say {4, 4}, reports 0 and 0, as does any
    // other index.
    const auto [from, to] = selected();
    const bool any = index == 0 && from != to;
    *start = any ? int(from) : 0;
    *end = any ? int(to) : 0;
}

QString LabelAccessible::text(int start, int end) const
{
    // With the piece {10, 25}, text(3, 99) has a size of 15, clamps the end to 15 and returns the
    // 12 characters from 13 on. An end before the start gives an empty string.
    const QString all = wholeText();
    const qsizetype from = m_piece.first;
    const qsizetype size = (m_piece.second < 0 ? all.size() : m_piece.second) - from;
    const qsizetype first = std::clamp<qsizetype>(start, 0, size);
    return all.sliced(from + first, std::clamp<qsizetype>(end, first, size) - first);
}

int LabelAccessible::characterCount() const
{
    const qsizetype size = m_piece.second < 0 ? wholeText().size() : m_piece.second - m_piece.first;
    return int(std::min<qsizetype>(size, std::numeric_limits<int>::max()));
}

QRect LabelAccessible::characterRect(int offset) const
{
    const QRect at = caret(offset);
    if (at.isNull())
        return {};
    const QRect next = caret(offset + 1);
    // Carets at 40 and 47 on one line give a width of 7. When the next caret is on another line or
    // not further right, the width is 1, so the rectangle is never empty sideways.
    const int right = next.top() == at.top() ? std::max(next.left(), at.left() + 1) : at.left() + 1;
    return {widget()->mapToGlobal(at.topLeft()), QSize(right - at.left(), at.height())};
}

int LabelAccessible::offsetAtPoint(const QPoint &point) const
{
    return int(positionAt(widget()->mapFromGlobal(point)));
}

void LabelAccessible::scrollToSubstring(int start, int end)
{
    // The start goes last, so it has the final say when the range does not fit the view.
    bringIntoView(end);
    bringIntoView(start);
}

QString LabelAccessible::attributes(int offset, int *start, int *end) const
{
    *start = *end = offset;
    return {};
}

std::pair<qsizetype, qsizetype> LabelAccessible::pieceAround(qsizetype) const
{
    return {0, wholeText().size()};
}

template <typename Search>
QString LabelAccessible::inPiece(int offset, QAccessible::TextBoundaryType type, int *start,
                                 int *end, Search search) const
{
    const qsizetype n = wholeText().size();
    const qsizetype at = std::clamp<qsizetype>(offset == -1 ? n : offset, 0, n);
    const auto piece =
        type == QAccessible::NoBoundary ? std::pair<qsizetype, qsizetype>{0, n} : pieceAround(at);
    if (piece.first == 0 && piece.second == n)
        return search(offset, start, end);
    // An offset outside the text stays outside the piece: Qt answers "none" for it.
    m_piece = piece;
    // With the piece {100, 160}, offset 112 is searched as 12, and a word found at 10 to 15 comes
    // back as 110 to 115. Negative bounds mean "none" and are not shifted.
    const QString found =
        search(offset < -1 || offset > n ? -3 : int(at - piece.first), start, end);
    m_piece = {0, -1};
    for (int *bound : {start, end}) {
        if (*bound >= 0)
            *bound += int(piece.first);
    }
    return found;
}

QString LabelAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                                      int *end) const
{
    // Qt's own search for the word or the sentence at the end of the text
    // never returns (6.4 and 6.8 alike), which would hang the panel: answer
    // as later Qt releases do, that nothing is there.
    const int n = characterCount();
    const bool searchesItems =
        type == QAccessible::WordBoundary || type == QAccessible::SentenceBoundary;
    if (searchesItems && n > 0 && (offset == -1 || offset == n)) {
        *start = *end = n;
        return {};
    }
    // The qualified call skips virtual dispatch; without it this override would call itself
    // forever.
    return inPiece(offset, type, start, end, [&](int at, int *from, int *to) {
        return QAccessibleTextInterface::textAtOffset(at, type, from, to);
    });
}

QString LabelAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType type,
                                          int *start, int *end) const
{
    return inPiece(offset, type, start, end, [&](int at, int *from, int *to) {
        return QAccessibleTextInterface::textBeforeOffset(at, type, from, to);
    });
}

QString LabelAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                                         int *end) const
{
    return inPiece(offset, type, start, end, [&](int at, int *from, int *to) {
        return QAccessibleTextInterface::textAfterOffset(at, type, from, to);
    });
}
