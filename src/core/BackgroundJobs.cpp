#include "core/BackgroundJobs.h"

QThreadPool &backgroundPool()
{
    // Deliberately never destroyed: destroying a pool waits for its jobs,
    // and a tool that never exits must not keep the application from ending.
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1024);
        // A thread left without work ends soon after, so an idle application
        // keeps no thread that would later wake up only to end.
        p->setExpiryTimeout(1'000);
        return p;
    }();
    return *pool;
}

QThreadPool &toolRunPool()
{
    // Never destroyed either, for the same reason. Jobs over the limit wait
    // in the pool's queue, which keeps them in the order they came.
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(kToolRunsAtOnce);
        p->setExpiryTimeout(1'000);
        return p;
    }();
    return *pool;
}
