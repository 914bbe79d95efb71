#pragma once

#include "FileDecode.h"
#include "LoadingEnvironment.h"
#include "PictureFile.h"

#include <QImage>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QThreadPool;

// Loads the files of a row in the background: opens each one and reads its header, then decodes
// those that need it, in decode order, as the program's DecodeQueue lets them run (the cores and
// the memory budget; one decode may always run). Nothing
// of it runs on the thread the job belongs to, where everything it finds is handed over: each
// file's opening or its error, then a coarse preview of a file of several scans as soon as its
// first scan is read, and every picture when it is done.
//
// A file whose identity is among the known ones, or the same file as an earlier entry, is opened
// but not decoded: whoever knows that picture already shows it.
//
// Deleting the job abandons it at once: decodes under way stop at their next look, reads that
// are blocked on storage are left to finish on their own, and nothing more is handed over. Its
// threads are a fixed few, the program's (Workers::loading), so abandoned reads never pile up.
class LoadJob : public QObject {
    Q_OBJECT
public:
    // paths: the row's files, in list order. decodeOrder: their indexes in the order they are to
    // be decoded. known: identities of pictures that are not to be decoded again. environment:
    // what the job's threads call on their way (its textureStorage is not the job's).
    LoadJob(QStringList paths, std::vector<int> decodeOrder, std::vector<FileIdentity> known = {},
            LoadingEnvironment environment = {}, QObject *parent = nullptr);
    ~LoadJob() override;

    // Where the files are decoded: in sandboxed helpers unless set, before start().
    void setDecoding(Decoding decoding);
    // Until releaseHeld(), the files behind the first in decode order are opened, and at most
    // alongside of them decode at a time beside it (the queue's hold); the others wait. Before
    // start().
    void holdBehindFirst(int alongside);
    // How many decodes a held row runs beside its first: half the cores less one (three of
    // eight), so that the other half is left to the first picture, the window's start and its
    // renderer.
    // Holding all of them made the first picture show sooner still, but the row final later:
    // the cores stood idle while the window started.
    static int decodes_beside_the_front();
    // The files held back decode now, as fast as they would have.
    void releaseHeld();
    bool isHeld() const;
    // Starts the work. Connect first.
    void start();
    // Nothing more is done or handed over, as when the job is deleted; for a job that is deleted
    // later, since one of its signals may be on the stack.
    void abandon();
    bool isFinished() const { return m_settled == m_count; }

signals:
    // The file at index is open and its header read; it decodes to a picture of pictureSize
    // (empty when the header already shows it will not decode).
    void opened(int index, const FileIdentity &identity, QSize pictureSize);
    void openFailed(int index, const FileOpenError &error);
    // Every file has been opened or has failed.
    void allOpened();
    void previewReady(int index, const QImage &preview);
    // picture is null for a file that opened but did not decode; helperFailed then says that the
    // decoding helper failed over it, so that the file may decode another time.
    void pictureReady(int index, const QImage &picture, bool helperFailed);
    // Everything is done and handed over.
    void finished();

private:
    struct Shared;
    friend struct Shared;
    void settle(int opens, int entries);

    std::shared_ptr<Shared> m_shared;
    int m_count = 0;
    QThreadPool &m_pool;
    int m_opened = 0;
    int m_settled = 0;
    bool m_started = false;
};
