/*
 * Declares a fixed-size spinner whose timer advances the step that painting reads.
 */
#pragma once

#include <QTimer>
#include <QWidget>

/// A small indeterminate spinner. It animates only while shown.
class BusyIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {16, 16}; }
    bool isAnimating() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
    // The darkest spoke, 0 to 11; it keeps its value while hidden, so the turn resumes there.
    int m_step = 0;
};
