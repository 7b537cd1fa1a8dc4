#include "core/BackgroundJobs.h"

QThreadPool &backgroundPool()
{
    // Deliberately never destroyed: destroying a pool waits for its jobs,
    // and a tool that never exits must not keep the application from ending.
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1024);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return *pool;
}
