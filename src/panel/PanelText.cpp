/*
 * Renders panel content as plain text by walking the elements once and adding one entry for each.
 * Dividers and lone texts are handled first, and the remaining rows are assembled from the texts
 * of their items.
 */
#include "panel/PanelText.h"

namespace {

QString itemText(const PanelItem &item)
{
    switch (item.kind) {
    case PanelItemKind::Text:
        return item.text;
    case PanelItemKind::Button:
        return item.enabled ? QStringLiteral("[%1]").arg(item.text)
                            : QStringLiteral("[%1 (disabled)]").arg(item.text);
    case PanelItemKind::TargetsMenu:
        return item.text + QStringLiteral(" \u25BE");
    case PanelItemKind::Spinner:
        return QStringLiteral("(working\u2026)");
    case PanelItemKind::BrandIcon:
    case PanelItemKind::TerminalSymbol:
    case PanelItemKind::UpdateSymbol:
    case PanelItemKind::FlexibleSpace:
        break;
    }
    return {};
}

} // namespace

QStringList panelContentLines(const PanelContent &content)
{
    QStringList lines;
    for (const PanelElement &element : content.elements) {
        // A divider has no items, so without this branch it would come out as an empty entry.
        if (element.kind == PanelElementKind::Divider) {
            lines.append(QString(32, u'-'));
            continue;
        }
        // A one-label element keeps its text exactly, even when empty.
        if (element.items.size() == 1 && element.items.constFirst().kind == PanelItemKind::Text) {
            lines.append(element.items.constFirst().text);
            continue;
        }
        QStringList parts;
        for (const PanelItem &item : element.items) {
            const QString part = itemText(item);
            // Images and flexible spaces yield an empty string. Skipping them avoids doubled
            // spaces: an icon, the text "A", a space and an enabled button "B" read "A [B]".
            if (!part.isEmpty())
                parts.append(part);
        }
        lines.append(parts.join(u' '));
    }
    return lines;
}
