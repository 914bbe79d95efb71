#pragma once

#include "PictureGathering.h"

#include <QObject>
#include <QThreadPool>
#include <QStringList>

#include <functional>
#include <memory>

// Gathers pictures (collect_pictures) away from the window's thread, since listing a folder waits
// for storage: one request after another, in the order they were made, each gathered list handed
// back on the thread this object belongs to. Deleting it drops what is still being gathered, at
// once: a listing that storage holds up finishes on its own and is thrown away. Only as many
// paths are gathered as the list can hold: whoever fills or merges the list takes no more. The
// thread is the program's (one, so that requests are gathered in order), never waited for.
class BackgroundGathering : public QObject {
    Q_OBJECT
public:
    explicit BackgroundGathering(QThreadPool &thread, QObject *parent = nullptr);
    ~BackgroundGathering() override;

    using Done = std::function<void(const GatheredList &gathered)>;
    // done runs with the gathered list, after the done of every earlier request.
    void gather(const QStringList &paths, Done done);
    // True while a request has not been handed back.
    bool isBusy() const;
    // Waits at most msecs for every request, and hands back what is done; true when nothing is
    // left.
    bool finishWithin(int msecs);

private:
    struct Shared;
    void handBack();

    QThreadPool &m_thread;
    std::shared_ptr<Shared> m_shared;
};
