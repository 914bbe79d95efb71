#pragma once

#include "BitmapMemory.h"
#include "FileDecode.h"
#include "JpegDecode.h"

#include <QImage>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// One opened file of a row and its place in the row.
struct RowFile {
    int index = 0;
    std::unique_ptr<FileDecode> file;
};

// Decodes the opened files of a row in the background, on every core, in the order given, while
// the memory in use stays within the bitmaps of the whole row plus extra_decode_bytes (one decode
// may always run). What it decodes is handed over on the thread the job belongs to: a coarse
// preview of a file of several scans as soon as its first scan is read, and every picture when it
// is done. Deleting the job abandons it: decodes under way stop, and nothing more is handed over.
class LoadJob : public QObject {
    Q_OBJECT
public:
    // What a rebuild may take at its peak besides the bitmaps it makes: two progressive camera
    // pictures decoding side by side would need a whole-picture coefficient buffer each.
    static constexpr qint64 extra_decode_bytes = qint64(96) << 20;

    // reuse, when given, lives as long as decodes remain.
    LoadJob(std::vector<RowFile> files, std::unique_ptr<BitmapReuse> reuse = {}, QObject *parent = nullptr);
    ~LoadJob() override;

    // Starts the decodes. Connect first.
    void start();
    bool isFinished() const { return m_delivered == m_count; }

    // Tests hold decodes back with this: it is called on the decoding thread before each file is
    // decoded, with the file's index, and should return soon once abandoned is set.
    using BeforeDecode = std::function<void(int index, const std::atomic<bool> &abandoned)>;
    static void setBeforeDecode(BeforeDecode hook);

signals:
    void previewReady(int index, const QImage &preview);
    // picture is null for a file that opened but did not decode.
    void pictureReady(int index, const QImage &picture);
    void finished();

private:
    struct Shared;
    void deliver(int index, const QImage &picture);

    std::shared_ptr<Shared> m_shared;
    int m_count = 0;
    int m_delivered = 0;
    int m_threads = 0;
    bool m_started = false;
};

// Decodes the opened files at once, side by side on the calling thread and on idle threads, under
// the same memory bound as LoadJob; returns the pictures in the order of files.
std::vector<QImage> decode_all_now(std::vector<std::unique_ptr<FileDecode>> &files);
