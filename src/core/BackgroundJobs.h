#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

/// The shared pool for blocking background jobs other than tool runs (folder
/// creation, unit files, the update fetch). It starts a new thread whenever
/// every thread is busy, and it is never waited for at exit: quitting does
/// not wait for a job that does not end.
QThreadPool &backgroundPool();

/// How many jobs of the tool-run pool run at once.
inline constexpr int kToolRunsAtOnce = 8;

/// The pool for jobs that run the helper tool. At most kToolRunsAtOnce of
/// them run at once, the others wait in the order they were started: every
/// thread and every run costs descriptors, and a burst of links or refreshes
/// must not use up the process's share. Like backgroundPool(), never waited
/// for at exit.
QThreadPool &toolRunPool();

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

/// As runInBackground(), on the tool-run pool: for jobs that run the tool.
template <typename Job> auto runToolInBackground(Job &&job)
{
    return QtConcurrent::run(&toolRunPool(), std::forward<Job>(job));
}
