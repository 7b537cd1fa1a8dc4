#pragma once

#include <QString>

#include "platform/WriteResult.h"

#include <QCoroTask>

#include <optional>

/// The program an agent runs, as registering looks it up: its absolute
/// path, or the line for the user that says why there is none to run.
struct AgentProgram
{
    std::optional<QString> path;
    QString failure; ///< when there is no path
};

/// The platform's service for per-user login items (agents started at login).
/// An agent is named by its definition's file name; each call looks the agent
/// up anew. Every operation is entered on the main thread.
class LoginItemsService
{
public:
    /// What `status` reports about an agent.
    enum class Status {
        /// The status could not be told (no answer, or a state that is not ours).
        Unknown,
        NotRegistered,
        Enabled,
        RequiresApproval,
        NotFound,
    };

    virtual ~LoginItemsService() = default;

    /// The agent's current status; `Status::Unknown` when it cannot be told.
    /// Synchronous and never fails; an implementation that has to ask another
    /// process bounds the wait tightly.
    virtual Status status(const QString &agentName) = 0;

    /// Registers the agent so that it runs now and at every login. Completes
    /// with success, or with a failure whose text is for the user.
    virtual QCoro::Task<WriteResult> registerAgent(QString agentName) = 0;

    /// Unregisters the agent and stops it. Completes with success, or with a
    /// failure whose text is for the user.
    virtual QCoro::Task<WriteResult> unregisterAgent(QString agentName) = 0;
};
