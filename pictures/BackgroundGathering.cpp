/*
 * Lists pictures on the pool's thread and delivers the results in request order on the owner's
 * thread. gather queues a request and starts a task; the task stores its list in that request and
 * posts handBack, which takes finished requests from the front. The queue and its gathered flags
 * are touched only under the shared mutex, and each task co-owns the shared state, so it can
 * finish after the object is gone.
 */
#include "BackgroundGathering.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QThreadPool>
#include <QWaitCondition>

#include <deque>

struct BackgroundGathering::Shared {
    struct Request {
        Done done;
        bool gathered = false;
        GatheredList result;
    };
    QMutex mutex;
    QWaitCondition changed;
    std::deque<std::shared_ptr<Request>> requests; // in the order they were made
    BackgroundGathering *owner;                    // null once it is gone
};

BackgroundGathering::BackgroundGathering(QThreadPool &thread, QObject *parent)
    : QObject(parent), m_thread(thread), m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

BackgroundGathering::~BackgroundGathering()
{
    // A task holding the mutex posts its handBack before the owner is cleared; a later one sees
    // null and posts nothing.
    QMutexLocker lock(&m_shared->mutex);
    m_shared->owner = nullptr;
    m_shared->requests.clear();
}

void BackgroundGathering::gather(const QStringList &paths, Done done)
{
    auto request = std::make_shared<Shared::Request>();
    request->done = std::move(done);
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->requests.push_back(request);
    }
    m_thread.start([shared = m_shared, request, paths] {
        {
            QMutexLocker lock(&shared->mutex);
            if (!shared->owner)
                return;
        }
        GatheredList gathered = collect_pictures(paths, max_pictures);
        QMutexLocker lock(&shared->mutex);
        request->result = std::move(gathered);
        request->gathered = true;
        shared->changed.wakeAll();
        if (shared->owner)
            QMetaObject::invokeMethod(shared->owner, &BackgroundGathering::handBack, Qt::QueuedConnection);
    });
}

bool BackgroundGathering::isBusy() const
{
    QMutexLocker lock(&m_shared->mutex);
    return !m_shared->requests.empty();
}

bool BackgroundGathering::finishWithin(int msecs)
{
    {
        QMutexLocker lock(&m_shared->mutex);
        const QDeadlineTimer deadline(msecs);
        // With one pool thread the last request finishes last, so its flag covers the earlier
        // ones; their wake-ups just loop again.
        while (!m_shared->requests.empty() && !m_shared->requests.back()->gathered)
            if (!m_shared->changed.wait(&m_shared->mutex, deadline))
                break;
    }
    handBack();
    return !isBusy();
}

void BackgroundGathering::handBack()
{
    const std::shared_ptr<Shared> shared = m_shared; // what a done does may delete this object
    for (;;) {
        std::shared_ptr<Shared::Request> request;
        {
            QMutexLocker lock(&shared->mutex);
            // Also ends a posted call whose request an earlier handBack already delivered.
            if (!shared->owner || shared->requests.empty() || !shared->requests.front()->gathered)
                return;
            request = shared->requests.front();
            // Popped before done runs, so a nested handBack cannot deliver it twice.
            shared->requests.pop_front();
        }
        // Outside the lock: what it does may ask for more.
        request->done(request->result);
    }
}
