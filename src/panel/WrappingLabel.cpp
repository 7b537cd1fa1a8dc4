#include "panel/WrappingLabel.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QTextDocument>
#include <QWheelEvent>

#include <cmath>
#include <memory>

WrappingLabel::WrappingLabel(QWidget *parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setSelectable(false);
}

void WrappingLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setPlainText(text);
    invalidateMetrics();
}

void WrappingLabel::setSelectable(bool selectable)
{
    m_selectable = selectable;
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    setContextMenuPolicy(selectable ? Qt::DefaultContextMenu : Qt::NoContextMenu);
    viewport()->setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
}

int WrappingLabel::heightForWidth(int width) const
{
    if (width == m_cachedWidth)
        return m_cachedHeight;
    const QMargins m = contentsMargins() + viewportMargins();
    std::unique_ptr<QTextDocument> doc(document()->clone());
    doc->setTextWidth(std::max(1, width - m.left() - m.right()));
    m_cachedWidth = width;
    m_cachedHeight = int(std::ceil(doc->size().height())) + m.top() + m.bottom();
    return m_cachedHeight;
}

QSize WrappingLabel::sizeHint() const
{
    std::unique_ptr<QTextDocument> doc(document()->clone());
    doc->setTextWidth(-1);
    const QMargins m = contentsMargins() + viewportMargins();
    const int width = int(std::ceil(doc->idealWidth())) + m.left() + m.right() + 1;
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    const int width = std::min(sizeHint().width(), fm.horizontalAdvance(QLatin1Char('M')) * 3);
    return {width, fm.height()};
}

void WrappingLabel::changeEvent(QEvent *event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        invalidateMetrics();
}

void WrappingLabel::wheelEvent(QWheelEvent *event)
{
    // The whole text is always visible; let the panel have the wheel.
    event->ignore();
}

void WrappingLabel::invalidateMetrics()
{
    m_cachedWidth = -1;
    updateGeometry();
}
