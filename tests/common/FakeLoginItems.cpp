/*
 * Logs the start and the end of each change as separate entries with a suspension between them, so
 * the log shows whether a caller awaited one change before it began the next. status() answers at
 * once from the value those coroutines set.
 */
#include "common/FakeLoginItems.h"

#include <QCoroSignal>
#include <QCoroTimer>

#include <chrono>

using namespace std::chrono_literals;

LoginItemsService::Status FakeLoginItems::status(const QString &agentName)
{
    agentNames << agentName;
    *log << QStringLiteral("status");
    return statusValue;
}

QCoro::Task<WriteResult> FakeLoginItems::registerAgent(QString agentName)
{
    agentNames << agentName;
    *log << QStringLiteral("register");
    co_await QCoro::sleepFor(0ms);
    *log << QStringLiteral("register-done");
    // Until this point status() still gives the old value.
    if (registerResult.ok() && followRegistration)
        statusValue = Status::Enabled;
    co_return registerResult;
}

QCoro::Task<WriteResult> FakeLoginItems::unregisterAgent(QString agentName)
{
    agentNames << agentName;
    *log << QStringLiteral("unregister");
    // A release() sent before this wait begins is not remembered.
    if (holdUnregister)
        co_await qCoro(this, &FakeLoginItems::released);
    else
        co_await QCoro::sleepFor(0ms);
    *log << QStringLiteral("unregister-done");
    if (unregisterResult.ok() && followRegistration)
        statusValue = Status::NotRegistered;
    co_return unregisterResult;
}
