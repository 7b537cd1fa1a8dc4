#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

/// The platform's service for per-user login items (agents started at login).
/// An agent is named by its definition's file name; each call looks the agent
/// up anew. Every operation is entered on the main thread.
class LoginItemsService
{
public:
    /// The status values `status` reports; any other value means the status
    /// could not be told.
    enum Status : int {
        NotRegistered = 0,
        Enabled = 1,
        RequiresApproval = 2,
        NotFound = 3,
    };

    virtual ~LoginItemsService() = default;

    /// The agent's current status: one of `Status`, or another value when it
    /// cannot be told. Synchronous and never fails; an implementation that has
    /// to ask another process bounds the wait tightly.
    virtual int status(const QString &agentName) = 0;

    /// Registers the agent so that it runs now and at every login. Completes
    /// with nothing on success, or with a description of the failure for the user.
    virtual QCoro::Task<std::optional<QString>> registerAgent(QString agentName) = 0;

    /// Unregisters the agent and stops it. Completes with nothing on success,
    /// or with a description of the failure for the user.
    virtual QCoro::Task<std::optional<QString>> unregisterAgent(QString agentName) = 0;
};
