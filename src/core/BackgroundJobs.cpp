#include "core/BackgroundJobs.h"

#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace {

/// A thread left without work ends after this long, so an idle application
/// keeps no thread that would later wake up only to end.
constexpr std::chrono::seconds kIdleExpiry{1};

thread_local int t_jobThreadError = 0;

} // namespace

int jobThreadError()
{
    return t_jobThreadError;
}

void JobPool::start(std::function<void()> job)
{
    std::unique_lock lock(m_mutex);
    m_queue.push_back(std::move(job));
    if (qsizetype(m_queue.size()) <= m_idle) {
        m_wake.notify_one();
        return;
    }
    if (m_threads >= m_maxThreads)
        return; // a busy thread takes it in turn

    int error = 0;
    try {
        std::thread(&JobPool::work, this).detach();
        ++m_threads;
        return;
    } catch (const std::system_error &e) {
        error = e.code().value();
    } catch (const std::bad_alloc &) {
        error = ENOMEM;
    }
    if (m_threads > 0)
        return; // one of the threads there are takes it in turn

    // No thread to run it: it runs here and now, and fails at its first
    // child process. With no thread, nothing else is queued.
    std::function<void()> orphan = std::move(m_queue.back());
    m_queue.pop_back();
    lock.unlock();
    const int outer = std::exchange(t_jobThreadError, error ? error : EAGAIN);
    orphan();
    t_jobThreadError = outer;
}

int JobPool::activeJobs() const
{
    const std::lock_guard lock(m_mutex);
    return m_busy + int(m_queue.size());
}

void JobPool::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_queue.empty()) {
            ++m_idle;
            const bool woken =
                m_wake.wait_for(lock, kIdleExpiry, [this] { return !m_queue.empty(); });
            --m_idle;
            if (!woken) {
                --m_threads;
                return;
            }
        }
        std::function<void()> job = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_busy;
        lock.unlock();
        job();
        job = nullptr; // its captures go before the lock is taken again
        lock.lock();
        --m_busy;
    }
}

JobPool &backgroundPool()
{
    // Deliberately never destroyed: its threads may outlive everything else.
    static JobPool *const pool = new JobPool(1024);
    return *pool;
}

JobPool &toolRunPool()
{
    // Never destroyed either, for the same reason.
    static JobPool *const pool = new JobPool(kToolRunsAtOnce);
    return *pool;
}
