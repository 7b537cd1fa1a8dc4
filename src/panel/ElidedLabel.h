#pragma once

#include "panel/PaintCache.h"

#include <QWidget>

/// A one-line label that shortens text that does not fit with an ellipsis
/// (in the middle or at the end). It asks for its whole text's width but can
/// be squeezed down to the ellipsis alone; line breaks show as spaces.
/// The whole text is its tool tip while it is shortened, and always its
/// accessible name and text (static text for screen readers). However long
/// the text, only a bounded part of it is measured and drawn (kMaxShownChars
/// from each end at most); text() keeps all of it.
class ElidedLabel : public QWidget
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxShownChars = 2000;
    /// What of `text` is measured and drawn when elided with `mode`.
    static QString boundedText(const QString &text, Qt::TextElideMode mode);

    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }

    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return m_mode; }

    /// The text as drawn at the current width.
    QString displayedText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void textChanged();
    QString oneLine() const;

    QString m_text;
    Qt::TextElideMode m_mode;
    // The shortened text for the width it was made for (-1: none yet).
    mutable QString m_shown;
    mutable int m_shownWidth = -1;
    PaintCache m_paintCache;
};
