#pragma once

#include <QFuture>
#include <QPromise>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

/// Threads for blocking jobs. At most `maxThreads` jobs run at once; the
/// others wait in the order they came. A thread starts when a job comes and
/// every thread is busy, and ends after a second without work. The pool is
/// never waited for: quitting does not wait for a job that does not end.
///
/// The system may refuse a new thread (too many processes for this user, no
/// memory for a stack). The job then waits for a thread the pool already has;
/// when it has none, the job runs at once on the calling thread, as one that
/// got no thread: every child process it would start fails at launch with
/// the system's reason (jobThreadError()), so it ends with that failure
/// quickly instead of never running. Qt's QThreadPool drops such a job
/// without a word and counts its thread as busy for ever.
class JobPool
{
public:
    explicit JobPool(int maxThreads) : m_maxThreads(maxThreads) {}
    JobPool(const JobPool &) = delete;
    JobPool &operator=(const JobPool &) = delete;

    void start(std::function<void()> job);
    /// Jobs given to the pool that have not ended: running or waiting.
    int activeJobs() const;

private:
    void work();

    const int m_maxThreads;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    int m_threads = 0; ///< alive, busy or waiting for work
    int m_idle = 0;    ///< waiting for work
    int m_busy = 0;
};

/// The system's error number while the job running on this thread is one
/// that got no thread of its own (see JobPool); 0 otherwise.
int jobThreadError();

/// The shared pool for blocking background jobs other than tool runs (folder
/// creation, unit files, the update fetch): up to 1,024 threads.
JobPool &backgroundPool();

/// How many jobs of the tool-run pool run at once.
inline constexpr int kToolRunsAtOnce = 8;

/// The pool for jobs that run the helper tool. At most kToolRunsAtOnce of
/// them run at once, the others wait in the order they were started: every
/// thread and every run costs descriptors, and a burst of links or refreshes
/// must not use up the process's share.
JobPool &toolRunPool();

/// Starts `job` on `pool`; the future gets its result. A coroutine awaits it
/// with QCoro (`#include <QCoroFuture>`) and resumes on its own thread. The
/// future counts as started once the job runs (QFutureWatcher's started()),
/// not while it waits for a thread of the pool.
template <typename Job> auto runOnPool(JobPool &pool, Job &&job)
{
    using Result = std::invoke_result_t<std::decay_t<Job> &>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    pool.start([promise, job = std::forward<Job>(job)]() mutable {
        promise->start();
        try {
            if constexpr (std::is_void_v<Result>)
                job();
            else
                promise->addResult(job());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

/// Starts `job` on the background pool.
///
/// Always start the job in a statement of its own and await the named future:
///     QFuture<QString> probe = runInBackground([tools] { return probe(tools); });
///     const QString line = co_await probe;
/// GCC 12 destroys the captures of a lambda that is a temporary inside a
/// co_await expression twice, so `co_await runInBackground([...] {...})` frees
/// them twice (so does passing the lambda to a helper coroutine).
template <typename Job> auto runInBackground(Job &&job)
{
    return runOnPool(backgroundPool(), std::forward<Job>(job));
}

/// As runInBackground(), on the tool-run pool: for jobs that run the tool.
template <typename Job> auto runToolInBackground(Job &&job)
{
    return runOnPool(toolRunPool(), std::forward<Job>(job));
}
