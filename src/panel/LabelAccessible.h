#pragma once

#include <QAccessibleWidget>

#include <utility>

/// What assistive technology reads of a label that draws its own text: static
/// text whose name and text interface give the whole text, however little of
/// it is drawn. It is read-only text without a caret or a selection unless the
/// label gives them through the hooks below.
class LabelAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit LabelAccessible(QWidget *label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    void *interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text kind) const override;

    // QAccessibleTextInterface
    void selection(int index, int *start, int *end) const override;
    int selectionCount() const override { return selected().first != selected().second; }
    void addSelection(int start, int end) override { select(start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            select(0, 0);
    }
    void setSelection(int index, int start, int end) override
    {
        if (index == 0)
            select(start, end);
    }
    int cursorPosition() const override { return int(selected().second); }
    void setCursorPosition(int position) override { select(position, position); }
    QString text(int start, int end) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int start, int end) override;
    QString attributes(int offset, int *start, int *end) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                         int *end) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                             int *end) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                            int *end) const override;

protected:
    virtual QString wholeText() const = 0;
    /// The accessible name when the label has none of its own.
    virtual QString name() const { return wholeText(); }
    /// The selection as [start, end), the caret at its end.
    virtual std::pair<qsizetype, qsizetype> selected() const { return {0, 0}; }
    virtual void select(qsizetype, qsizetype) {}
    /// Where the caret before `position` is drawn, in the label's coordinates
    /// (a null rectangle: the label has no carets).
    virtual QRect caret(qsizetype) const { return {}; }
    virtual qsizetype positionAt(const QPoint &) const { return -1; }
    virtual void bringIntoView(qsizetype) {}
    /// The run of the text that Qt's search for the word, sentence or line at
    /// `position` reads (it reads all it is given at every call); all of it by
    /// default.
    virtual std::pair<qsizetype, qsizetype> pieceAround(qsizetype position) const;

private:
    template <typename Search>
    QString inPiece(int offset, QAccessible::TextBoundaryType type, int *start, int *end,
                    Search search) const;

    /// While a search runs, the text interface gives only this piece of the text.
    mutable std::pair<qsizetype, qsizetype> m_piece{0, -1};
};
