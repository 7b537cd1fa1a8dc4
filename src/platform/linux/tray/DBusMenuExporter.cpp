#include "platform/linux/tray/DBusMenuExporter.h"

#include "platform/linux/tray/TrayLog.h"

#include "DBusMenuAdaptor.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

namespace {

// The menu's own entry: the root of the layout.
constexpr int kRootId = 0;

// "&Save_as && quit" becomes "_Save__as & quit": the mnemonic mark is translated, the literal
// underscore doubled and the escaped ampersand reduced to one.
QString dbusMenuLabel(const QString &text)
{
    // Qt marks a mnemonic with '&' ("&&" for a literal one), dbusmenu with '_'.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'&') {
            if (i + 1 < text.size() && text.at(i + 1) == u'&') {
                out += u'&';
                ++i;
            } else {
                out += u'_';
            }
        } else if (c == u'_') {
            out += QStringLiteral("__");
        } else {
            out += c;
        }
    }
    return out;
}

// An empty list of names asks for everything; a name the item doesn't have is skipped without an
// error.
QVariantMap filtered(const QVariantMap &all, const QStringList &names)
{
    if (names.isEmpty())
        return all;
    QVariantMap out;
    for (const QString &name : names) {
        const auto it = all.constFind(name);
        if (it != all.constEnd())
            out.insert(name, it.value());
    }
    return out;
}

} // namespace

DBusMenuExporter::DBusMenuExporter(QMenu *menu, QObject *parent) : QObject(parent), m_menu(menu)
{
    registerDBusTrayTypes();
    new DBusMenuAdaptor(this); // relays the menu's signals
    if (!m_menu)
        return;
    m_menu->installEventFilter(this);
    for (QAction *action : m_menu->actions())
        idOf(action);
}

DBusMenuExporter::~DBusMenuExporter()
{
    // m_menu is a QPointer, so it is null here if the menu was destroyed first.
    if (m_menu)
        m_menu->removeEventFilter(this);
}

bool DBusMenuExporter::publish(QDBusConnection bus, const QString &path)
{
    // Only the adaptor's members: the interface as published.
    return bus.registerObject(path, this, QDBusConnection::ExportAdaptors);
}

QString DBusMenuExporter::textDirection() const
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                 : QStringLiteral("ltr");
}

// Returns the action's number, assigning one on first sight. The early return also keeps the
// signals from being connected twice. Numbers only count up and are not reused, so a late event
// for a destroyed action can't hit a newer one; 0 stays free for the root.
int DBusMenuExporter::idOf(QAction *action)
{
    const auto it = m_ids.constFind(action);
    if (it != m_ids.constEnd())
        return it.value();
    const int id = m_nextId++;
    m_ids.insert(action, id);
    m_actions.insert(id, action);
    connect(action, &QAction::changed, this, [this, action] { actionChanged(action); });
    // By the time destroyed is emitted the QAction part is already gone, so the pointer serves
    // only as a hash key and must not be dereferenced.
    connect(action, &QObject::destroyed, this, [this, action] {
        const int gone = m_ids.take(action);
        m_actions.remove(gone);
        m_sent.remove(gone);
        layoutChanged();
    });
    return id;
}

// Null for the root as well as for an unknown or destroyed action, so callers that accept the root
// test for it separately.
QAction *DBusMenuExporter::actionOf(int id) const
{
    return m_actions.value(id, nullptr);
}

QVariantMap DBusMenuExporter::propertiesOf(QAction *action, const QStringList &names) const
{
    QVariantMap p;
    // A separator has no label or toggle entries. An action that turns into one therefore loses
    // keys, which flushChanges reports as removed.
    if (action->isSeparator()) {
        p.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        p.insert(QStringLiteral("label"), dbusMenuLabel(action->text()));
        if (action->isCheckable()) {
            const bool radio = action->actionGroup() && action->actionGroup()->isExclusive();
            p.insert(QStringLiteral("toggle-type"),
                     radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
            p.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
        }
    }
    // The protocol's defaults (enabled, visible) are sent as well: hosts differ in
    // how they treat a property that disappears.
    p.insert(QStringLiteral("enabled"), action->isEnabled());
    p.insert(QStringLiteral("visible"), action->isVisible());
    return filtered(p, names);
}

DBusMenuItem DBusMenuExporter::rootItem(const QStringList &names)
{
    DBusMenuItem root;
    root.id = kRootId;
    root.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    if (!m_menu)
        return root;
    for (QAction *action : m_menu->actions()) {
        DBusMenuItem item;
        item.id = idOf(action);
        item.properties = propertiesOf(action, names);
        root.children << item;
        // The full set is recorded even when the host asked for a few names, because flushChanges
        // compares against a full set; a filtered one would make the other properties look
        // changed.
        m_sent.insert(item.id, propertiesOf(action));
    }
    return root;
}

// The return value and `layout` together form the reply. An action is a leaf without children, and
// an id that matches nothing leaves `layout` untouched.
uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                                 DBusMenuItem &layout)
{
    Q_UNUSED(recursionDepth); // one level: the menu has no submenus
    if (parentId == kRootId) {
        layout = rootItem(propertyNames);
    } else if (QAction *action = actionOf(parentId)) {
        layout.id = parentId;
        layout.properties = propertiesOf(action, propertyNames);
    }
    return m_revision;
}

DBusMenuItemPropertiesList DBusMenuExporter::GetGroupProperties(const QList<int> &ids,
                                                                const QStringList &propertyNames)
{
    DBusMenuItemPropertiesList out;
    // Ids without an action are left out, so the reply can be shorter than the request.
    for (const int id : ids) {
        if (QAction *action = actionOf(id))
            out << DBusMenuItemProperties{id, propertiesOf(action, propertyNames)};
    }
    return out;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString &name)
{
    if (QAction *action = actionOf(id))
        return QDBusVariant(propertiesOf(action).value(name));
    return QDBusVariant(QVariant(QString()));
}

void DBusMenuExporter::Event(int id, const QString &eventId, const QDBusVariant &data,
                             uint timestamp)
{
    Q_UNUSED(data);
    Q_UNUSED(timestamp);
    qCDebug(lcTray).noquote() << "menu event" << eventId << "on entry" << id;
    if (!m_menu)
        return;
    if (eventId == QLatin1String("clicked")) {
        QAction *action = actionOf(id);
        if (action && action->isEnabled() && action->isVisible()) {
            // After this call has been answered: the action may end the process.
            QTimer::singleShot(0, action, [action] { action->trigger(); });
        }
    } else if (eventId == QLatin1String("opened") && id == kRootId) {
        Q_EMIT m_menu->aboutToShow();
    } else if (eventId == QLatin1String("closed") && id == kRootId) {
        Q_EMIT m_menu->aboutToHide();
    }
}

QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList &events)
{
    QList<int> unknown;
    for (const DBusMenuEvent &e : events) {
        // With ids 0, 3 and 99, where only 3 has an action, 0 and 3 are handled and 99 is
        // returned.
        if (e.id != kRootId && !actionOf(e.id))
            unknown << e.id;
        else
            Event(e.id, e.eventId, e.data, e.timestamp);
    }
    return unknown;
}

bool DBusMenuExporter::AboutToShow(int id)
{
    qCDebug(lcTray) << "menu about to show, entry" << id;
    if (id == kRootId && m_menu) {
        // Lets the menu's owner bring its actions up to date (a check mark);
        // what changed is announced as usual.
        Q_EMIT m_menu->aboutToShow();
    }
    return false; // the layout changes, if at all, through LayoutUpdated
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    for (const int id : ids) {
        if (id == kRootId || actionOf(id))
            AboutToShow(id);
        else
            idErrors << id;
    }
    // Empty for the same reason that AboutToShow returns false: updates are announced by signal,
    // not through this reply.
    return {};
}

// Only additions and removals matter here; changes within an action arrive through the connection
// made in idOf. The event is passed on, so the menu still handles it.
bool DBusMenuExporter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_menu) {
        switch (event->type()) {
        case QEvent::ActionAdded:
            idOf(static_cast<QActionEvent *>(event)->action());
            layoutChanged();
            break;
        case QEvent::ActionRemoved:
            // The id is kept, as a removed action may live on and be added again; its entries go
            // when it is destroyed.
            layoutChanged();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// The flag outlives this call and makes the next flush announce the whole layout instead of single
// properties.
void DBusMenuExporter::layoutChanged()
{
    m_layoutPending = true;
    flushChanges();
}

void DBusMenuExporter::actionChanged(QAction *action)
{
    const int id = m_ids.value(action, -1);
    if (id < 0)
        return;
    // Each id is queued once, however often its action changes before the flush.
    if (!m_changed.contains(id))
        m_changed << id;
    flushChanges();
}

void DBusMenuExporter::flushChanges()
{
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    // Several changes in one turn of the event loop go out as one signal.
    QTimer::singleShot(0, this, [this] {
        m_flushQueued = false;
        if (m_layoutPending) {
            m_layoutPending = false;
            m_changed.clear();
            ++m_revision;
            qCDebug(lcTray) << "menu layout revision" << m_revision;
            Q_EMIT LayoutUpdated(m_revision, kRootId);
            return;
        }
        DBusMenuItemPropertiesList updated;
        DBusMenuItemKeysList removed;
        for (const int id : std::as_const(m_changed)) {
            QAction *action = actionOf(id);
            if (!action)
                continue;
            const QVariantMap now = propertiesOf(action);
            const QVariantMap before = m_sent.value(id);
            if (now == before)
                continue;
            QVariantMap diff;
            for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
                if (before.value(it.key()) != it.value())
                    diff.insert(it.key(), it.value());
            }
            QStringList gone;
            for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
                if (!now.contains(it.key()))
                    gone << it.key();
            }
            if (!diff.isEmpty())
                updated << DBusMenuItemProperties{id, diff};
            if (!gone.isEmpty())
                removed << DBusMenuItemKeys{id, gone};
            m_sent.insert(id, now);
        }
        m_changed.clear();
        if (!updated.isEmpty() || !removed.isEmpty())
            Q_EMIT ItemsPropertiesUpdated(updated, removed);
    });
}
