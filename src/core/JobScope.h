#pragma once

#include <functional>
#include <memory>

/// Keeps the asynchronous jobs of one owner (a model, a platform service)
/// safe from the owner's destruction and counts those in flight.
///
/// The owner holds one `JobScope` as a member. Each job (a coroutine that
/// suspends) takes a `Job` guard first thing and keeps it to its end: the
/// guard counts the job as in flight for as long as it lives, and after every
/// `co_await` the job asks `job.ownerAlive()` before it touches its owner
/// again. Once the scope is gone (or closed) guards only answer false and
/// count nothing. Main thread only.
class JobScope
{
    struct State
    {
        int inFlight = 0;
        bool ownerAlive = true;
        std::function<void()> changed;
    };

public:
    /// One job in flight while it lives.
    class Job
    {
    public:
        ~Job()
        {
            if (m_state->ownerAlive) {
                --m_state->inFlight;
                if (m_state->changed)
                    m_state->changed();
            }
        }
        Job(const Job &) = delete;
        Job &operator=(const Job &) = delete;

        /// False once the owner has been destroyed: the job must end at once
        /// and touch nothing of it.
        bool ownerAlive() const { return m_state->ownerAlive; }

    private:
        friend class JobScope;
        explicit Job(std::shared_ptr<State> state) : m_state(std::move(state))
        {
            ++m_state->inFlight;
            if (m_state->changed)
                m_state->changed();
        }
        const std::shared_ptr<State> m_state;
    };

    /// `changed` is called after every change of the in-flight count (the
    /// owner emits its `jobsInFlightChanged` there); it is never called once
    /// the scope is closed.
    explicit JobScope(std::function<void()> changed = {})
        : m_state(std::make_shared<State>(State{0, true, std::move(changed)}))
    {
    }
    ~JobScope() { close(); }
    JobScope(const JobScope &) = delete;
    JobScope &operator=(const JobScope &) = delete;

    /// Starts counting one job; keep the guard for the job's whole life.
    [[nodiscard]] Job begin() { return Job(m_state); }
    /// Jobs begun whose guard still lives.
    int inFlight() const { return m_state->inFlight; }
    /// Tells every job that the owner is gone. The scope's destructor does
    /// this; an owner whose destructor still resumes jobs (by aborting their
    /// requests) calls it first.
    void close()
    {
        m_state->ownerAlive = false;
        m_state->changed = nullptr;
    }

private:
    std::shared_ptr<State> m_state;
};
