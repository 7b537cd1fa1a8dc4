#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

/// The shared pool for blocking background jobs (tool runs, folder creation).
/// It starts a new thread whenever every thread is busy, so hung tool runs
/// never hold up later work, and it is never waited for at exit: quitting
/// does not wait for a tool that does not end.
QThreadPool &backgroundPool();

/// Starts `job` on the background pool; a coroutine awaits the returned
/// future with QCoro (`#include <QCoroFuture>`) and resumes on its own thread.
///
/// Always start the job in a statement of its own and await the named future:
///     QFuture<QString> probe = runInBackground([tools] { return probe(tools); });
///     const QString line = co_await probe;
/// GCC 12 destroys the captures of a lambda that is a temporary inside a
/// co_await expression twice, so `co_await runInBackground([...] {...})` frees
/// them twice (so does passing the lambda to a helper coroutine).
template <typename Job> auto runInBackground(Job &&job)
{
    return QtConcurrent::run(&backgroundPool(), std::forward<Job>(job));
}
