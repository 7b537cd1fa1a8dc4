/*
 * Swaps in an application interface of its own through an accessibility factory. Child count,
 * lookup and index each walk the current top-level windows afresh, so an index holds only until
 * windows come or go.
 */
#include "app/AccessibleApplication.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QGuiApplication>
#include <QWindow>

namespace {

/// Qt's application interface with all top-level windows as children.
class ApplicationWithPopups : public QAccessibleApplication
{
public:
    int childCount() const override { return int(roots().size()); }
    // value() yields null for an index out of range.
    QAccessibleInterface *child(int index) const override { return roots().value(index); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        const QList<QAccessibleInterface *> all = roots();
        for (qsizetype i = 0; i < all.size(); ++i) {
            // Matched by underlying object, so a different interface for the same window still
            // counts.
            if (all[i]->object() == child->object())
                return int(i);
        }
        return -1;
    }

private:
    static QList<QAccessibleInterface *> roots()
    {
        QList<QAccessibleInterface *> list;
        const QWindowList windows = QGuiApplication::topLevelWindows();
        for (QWindow *window : windows) {
            if (window->type() == Qt::Desktop)
                continue;
            QAccessibleInterface *root = window->accessibleRoot();
            // A root without an object is left out, as indexOfChild compares objects.
            if (root && root->object())
                list.append(root);
        }
        return list;
    }
};

QAccessibleInterface *applicationInterface(const QString &, QObject *object)
{
    // Null for other objects lets Qt try its remaining factories.
    return object && object == qApp ? new ApplicationWithPopups : nullptr;
}

} // namespace

void includePopupsInAccessibilityTree()
{
    static const bool installed = [] {
        QAccessible::installFactory(applicationInterface);
        return true;
    }();
    Q_UNUSED(installed);
}
