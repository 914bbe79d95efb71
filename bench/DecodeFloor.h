#pragma once

#include <QByteArray>
#include <QImage>

#include <vector>

// The least a start-up with these files can cost: libjpeg-turbo alone decoding them, already in
// memory, at the scale the loading chooses, straight into the pixel layout the view takes (RGBX),
// with the smooth resize to the kept size where that scale does not land on it, on every core, at
// the loading threads' niceness.
// It leaves out what a user's load has besides: reading the files, the previews of progressive
// files, handing the pictures over, the textures and the frames.
class DecodeFloor {
public:
    explicit DecodeFloor(std::vector<QByteArray> files);

    // Decodes every file once; the milliseconds it took.
    double run();
    int threads() const { return m_threads; }
    // The scale of the first file's decode, in eighths.
    int scaleEighths() const;

private:
    std::vector<QByteArray> m_files;
    int m_threads;
    // One bitmap a thread, in the same large pages the loading decodes into, touched before the
    // first run: the floor pays no page faults that a warmed-up loading would not.
    std::vector<QImage> m_bitmaps;
};

// The contents of files, for DecodeFloor.
std::vector<QByteArray> read_files(const QStringList &paths);

// Starts the benchmark again with its allocator set as the decoding helpers' is (big blocks in
// huge pages), so that the floor's decoder takes its memory as theirs does: a progressive file's
// coefficients in fresh 4 KiB pages cost a fault a page, which on a virtual machine made the floor
// slower than the helpers it is the floor of. What the benchmark starts afterwards gets the
// environment as it was. Call first thing in main; returns where the environment set the
// allocator's huge pages itself, or where it cannot start again.
void restart_with_helpers_heap(char **argv);
