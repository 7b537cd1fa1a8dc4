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

/// Starts `job` on the background pool; await the future with QCoro.
template <typename Job> auto runInBackground(Job &&job)
{
    return QtConcurrent::run(&backgroundPool(), std::forward<Job>(job));
}
