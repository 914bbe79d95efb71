#include "LoadJob.h"

#include "DecodeCores.h"
#include "GiveWay.h"
#include "Workers.h"

#include <QMutex>
#include <QWaitCondition>

#include <algorithm>
#include <set>

struct LoadJob::Shared {
    struct Entry {
        QString path;
        enum class State { Opening, Opened, Failed } state = State::Opening;
        FileIdentity identity;
        std::unique_ptr<FileDecode> file;
    };

    Shared(LoadJob *job, const QStringList &paths, std::vector<int> order, std::vector<FileIdentity> known,
           LoadingEnvironment environment)
        : decodeOrder(std::move(order)), known(known.begin(), known.end()), environment(std::move(environment)),
          line(Workers::program().decodes().line(int(decodeOrder.size()))), job(job)
    {
        for (const QString &path : paths)
            entries.push_back(Entry{path, Entry::State::Opening, {}, {}});
    }

    std::vector<Entry> entries;
    const std::vector<int> decodeOrder;
    const std::set<FileIdentity> known;
    const LoadingEnvironment environment;
    std::atomic<bool> abandoned{false};
    Decoding decoding = Decoding::Sandboxed;
    const std::unique_ptr<DecodeQueue::Line> line; // the places of the queue are those of decodeOrder

    // The entries' states and what the threads take next.
    QMutex mutex;
    QWaitCondition changed;
    size_t nextOpen = 0;
    size_t nextDecode = 0;
    std::set<FileIdentity> claimed; // files that one entry decodes for all that name them

    // The job, until it is abandoned; what is handed to it goes under this lock, so that nothing
    // is posted to a job that is gone (Qt drops what was posted to a deleted object).
    QMutex jobMutex;
    LoadJob *job;

    template<typename Handover> void handOver(Handover &&handover)
    {
        QMutexLocker lock(&jobMutex);
        if (job)
            QMetaObject::invokeMethod(job, [job = job, handover] { handover(*job); }, Qt::QueuedConnection);
    }

    void abandon()
    {
        {
            QMutexLocker lock(&jobMutex);
            job = nullptr;
        }
        {
            QMutexLocker lock(&mutex);
            abandoned = true;
            changed.wakeAll();
        }
        line->abandon();
    }

    void work()
    {
        while (openNext()) {
        }
        while (decodeNext()) {
        }
    }

    // Opens the next file that no thread has taken; false when there is none.
    bool openNext()
    {
        size_t i;
        {
            QMutexLocker lock(&mutex);
            if (abandoned || nextOpen >= entries.size())
                return false;
            i = nextOpen++;
        }
        const int index = int(i);
        Entry &entry = entries[i];
        try {
            auto file = std::make_unique<FileDecode>(entry.path, decoding, environment);
            const FileIdentity identity = file->identity();
            const QSize size = file->pictureSize();
            // Handed over before the state changes, so that the opening reaches the job before
            // anything a decode of it sends.
            handOver([index, identity, size](LoadJob &job) {
                emit job.opened(index, identity, size);
                job.settle(1, 0);
            });
            QMutexLocker lock(&mutex);
            entry.identity = identity;
            entry.file = std::move(file);
            entry.state = Entry::State::Opened;
        } catch (const FileOpenError &error) {
            handOver([index, error](LoadJob &job) {
                emit job.openFailed(index, error);
                job.settle(1, 1);
            });
            QMutexLocker lock(&mutex);
            entry.state = Entry::State::Failed;
        }
        changed.wakeAll();
        return true;
    }

    // Decodes the next file in decode order that needs it; false when there is none left.
    bool decodeNext()
    {
        int position, index;
        std::unique_ptr<FileDecode> file;
        {
            QMutexLocker lock(&mutex);
            if (abandoned || nextDecode >= decodeOrder.size())
                return false;
            position = int(nextDecode++);
            index = decodeOrder[size_t(position)];
            Entry &entry = entries[size_t(index)];
            // Every file is being opened by now; this one may still be on its way.
            while (entry.state == Entry::State::Opening && !abandoned)
                changed.wait(&mutex);
            if (abandoned)
                return false;
            if (entry.state == Entry::State::Failed) {
                line->pass(position);
                return true;
            }
            file = std::move(entry.file);
            const bool decodes = !known.count(entry.identity) && claimed.insert(entry.identity).second;
            if (!decodes) {
                lock.unlock();
                line->pass(position);
                file.reset();
                handOver([](LoadJob &job) { job.settle(0, 1); });
                return true;
            }
        }
        const qint64 peak = file->peakBytes();
        if (!line->enter(position, peak))
            return false;
        if (environment.beforeDecode)
            environment.beforeDecode(index, abandoned);
        const auto preview = [this, index](QImage coarse) {
            handOver([index, coarse](LoadJob &job) { emit job.previewReady(index, coarse); });
        };
        QImage picture;
        if (!abandoned)
            picture = file->finish(preview, &abandoned);
        const bool helperFailed = picture.isNull() && file->helperFailed();
        file.reset();
        line->leave(position, peak);
        if (abandoned)
            return false;
        handOver([index, picture, helperFailed](LoadJob &job) {
            emit job.pictureReady(index, picture, helperFailed);
            job.settle(0, 1);
        });
        return true;
    }
};

LoadJob::LoadJob(QStringList paths, std::vector<int> decodeOrder, std::vector<FileIdentity> known,
                 LoadingEnvironment environment, QObject *parent)
    : QObject(parent),
      m_shared(std::make_shared<Shared>(this, paths, std::move(decodeOrder), std::move(known), std::move(environment))),
      m_count(int(paths.size())), m_pool(Workers::program().loading())
{
}

LoadJob::~LoadJob()
{
    // Nothing is waited for: the threads stop at their next look at the flag, or when storage
    // lets them go, and what they still hold goes with the last of them.
    m_shared->abandon();
}

void LoadJob::abandon()
{
    m_shared->abandon();
}

void LoadJob::start()
{
    if (m_started)
        return;
    m_started = true;
    const int threads = std::min(m_count, m_pool.maxThreadCount());
    for (int t = 0; t < threads; ++t) {
        m_pool.start([shared = m_shared] {
            give_way_to_the_window();
            shared->work();
        });
    }
}

void LoadJob::holdBehindFirst(int alongside)
{
    if (!m_started)
        m_shared->line->holdBehindFirst(alongside);
}

void LoadJob::releaseHeld()
{
    m_shared->line->release();
}

int LoadJob::decodes_beside_the_front()
{
    return std::max(0, decodes_at_once() / 2 - 1);
}

bool LoadJob::isHeld() const
{
    return m_shared->line->isHeld();
}

void LoadJob::setDecoding(Decoding decoding)
{
    if (!m_started)
        m_shared->decoding = decoding;
}

void LoadJob::settle(int opens, int entries)
{
    m_opened += opens;
    if (opens && m_opened == m_count)
        emit allOpened();
    m_settled += entries;
    if (entries && m_settled == m_count)
        emit finished();
}
