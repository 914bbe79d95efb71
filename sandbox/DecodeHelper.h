#pragma once

#include "DecodeChannel.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <sys/types.h>
#include <vector>

// Decoding in sandboxed helper processes (glimmerdeck-decoder, see DecoderMain.cpp and
// DecodeProtocol.h). The program keeps opening the files; a helper gets the open descriptor,
// reads the header and sends back what the decode will cost, then decodes and sends the preview
// and the picture in bands of rows, which the program reads into its own bitmaps. A helper that
// dies, stalls, or says anything out of turn is killed; its file shows as not decoded.

// One helper process, forked by the helpers' starter, and its channel. Killed when destroyed.
class DecodeHelper {
public:
    // Asks the helpers' starter (started the first time, and again where it died) for a helper
    // and waits for its hello; null when none can be had or it cannot shut itself in.
    static std::unique_ptr<DecodeHelper> start();
    ~DecodeHelper();
    DecodeHelper(const DecodeHelper &) = delete;
    DecodeHelper &operator=(const DecodeHelper &) = delete;

    pid_t pid() const { return m_pid; }
    std::uint32_t sandboxLayers() const { return m_layers; }
    DecodeChannel &channel() { return m_channel; }
    // Whether the process has ended (it may have been killed while idle).
    bool hasEnded() const;

    // Where the helper program is: beside the installed program, else in the build tree when
    // the running program is one of the build tree's.
    static QString programPath();

private:
    // The starter's child; takes the pidfd and the socket.
    DecodeHelper(pid_t pid, int pidfd, int socket);
    static std::unique_ptr<DecodeHelper> greeted(std::unique_ptr<DecodeHelper> helper);
    pid_t m_pid;
    int m_pidfd;
    std::uint32_t m_layers = 0;
    DecodeChannel m_channel;
};

// Kills the helpers' starter, and so the helpers it started: at the program's end (its Workers').
void kill_helper_starter();

// The helpers of the program: one for each decode it runs at once (DecodeQueue), started when
// first needed and kept for the next rebuild. Where no helper can be had the program decodes in
// process and says so once on standard error.
namespace decode_helpers {
// Whether decoding in helpers works here (starts one to find out, the first time).
bool available();
// A helper for one request, started if none is idle; null when helpers are not available.
std::unique_ptr<DecodeHelper> acquire();
// Gives a helper back after a request. A broken one, or one near its CPU limit, is ended.
void release(std::unique_ptr<DecodeHelper> helper);
// Pids of the idle helpers (tests).
std::vector<pid_t> idlePids();
// Has the helpers' starter start now, without waiting for it, where helpers will soon be asked
// for: its start (some 25 ms, most of it loading libraries) and the helpers it forks at once then
// go beside the caller's work rather than before the first decode. pictures: how many the caller
// will soon have decoded, as far as it knows; that many helpers are forked at once (at most one
// a decode the program runs at once), and the starter forks any more as they are asked for.
// Nothing where helpers are not to be had.
void prepare(int pictures);
// From now on no helper is had, as where none can start: every file decodes in process
// (benchmarks' comparison rows).
void setUnavailable();
} // namespace decode_helpers
