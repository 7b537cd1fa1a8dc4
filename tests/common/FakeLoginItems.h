#pragma once

#include "platform/LoginItemsService.h"

#include <QObject>
#include <QStringList>

/// A login-items service for tests. It logs every call into `log` ("status",
/// "unregister", "unregister-done", "register", "register-done"), completes
/// register and unregister on a later turn of the event loop (or only after
/// `release()` when held), and by default follows them: a successful register
/// makes the status Enabled, a successful unregister makes it NotRegistered.
class FakeLoginItems : public QObject, public LoginItemsService
{
    Q_OBJECT

public:
    Status statusValue = Status::NotRegistered;
    bool followRegistration = true;
    WriteResult registerResult = WriteResult::success();
    WriteResult unregisterResult = WriteResult::success();
    bool holdUnregister = false;
    /// Shared with the test so other events can be logged in between.
    QStringList *log = &m_ownLog;
    QStringList agentNames; ///< the agent name of every call

    Status status(const QString &agentName) override;
    QCoro::Task<WriteResult> registerAgent(QString agentName) override;
    QCoro::Task<WriteResult> unregisterAgent(QString agentName) override;

    /// Lets a held unregister complete.
    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();

private:
    QStringList m_ownLog;
};
