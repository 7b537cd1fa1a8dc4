/*
 * Turns the panel's font and colour roles into Qt fonts and colours, derived from a base font and
 * palette that the caller passes in. Applying a style combines both lookups on one widget. It
 * starts from the base values and not from the widget's current ones, so applying it repeatedly
 * does not compound the scaling.
 */
#include "panel/PanelStyle.h"

#include <QWidget>

#include <algorithm>

namespace {

QFont scaled(const QFont &base, qreal factor)
{
    QFont f = base;
    // A QFont is sized in points or in pixels and the unused unit reads -1, so the factor goes to
    // whichever is set. The floors keep small fonts legible: 7 points at 0.8 would be 5.6 and
    // becomes 6.
    if (base.pointSizeF() > 0)
        f.setPointSizeF(std::max<qreal>(6.0, base.pointSizeF() * factor));
    else if (base.pixelSize() > 0)
        f.setPixelSize(std::max(8, qRound(base.pixelSize() * factor)));
    return f;
}

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace

QFont panelFont(PanelFont font, bool medium, const QFont &base)
{
    QFont f = base;
    switch (font) {
    case PanelFont::Default:
        break;
    case PanelFont::Headline:
        f.setWeight(QFont::Bold);
        break;
    case PanelFont::Caption:
        f = scaled(base, 0.9);
        break;
    case PanelFont::Caption2:
        f = scaled(base, 0.8);
        break;
    }
    // Headline is already bold; Medium would make it lighter.
    if (medium && font != PanelFont::Headline)
        f.setWeight(QFont::Medium);
    return f;
}

QColor panelColour(PanelColour colour, const QPalette &palette)
{
    QColor text = palette.color(QPalette::WindowText);
    switch (colour) {
    case PanelColour::Normal:
        return text;
    case PanelColour::Secondary:
        text.setAlphaF(0.65f);
        return text;
    case PanelColour::Tertiary:
        text.setAlphaF(0.42f);
        return text;
    case PanelColour::Red:
        return isDark(palette) ? QColor(255, 69, 58) : QColor(215, 38, 30);
    case PanelColour::Orange:
        return isDark(palette) ? QColor(255, 159, 10) : QColor(240, 135, 0);
    }
    return text;
}

void applyPanelTextStyle(QWidget *widget, const PanelTextStyle &style, const QFont &base,
                         const QPalette &basePalette)
{
    widget->setFont(panelFont(style.font, style.medium, base));
    QPalette p = basePalette;
    const QColor c = panelColour(style.colour, basePalette);
    // The Disabled group keeps the base palette's colours.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, c);
        p.setColor(group, QPalette::Text, c);
    }
    widget->setPalette(p);
}
