#pragma once

// What the program and a decoding helper say to each other over their socket (SOCK_SEQPACKET,
// one message a record). Both sides are built from this tree, so the layout is plain structs;
// every message starts with decode_protocol_magic and is checked for its exact length. Files
// travel as descriptors beside a message (SCM_RIGHTS); a bitmap's pixels follow its message.
//
// The helper speaks first: Hello, once its sandbox is set up (or failed to be).
// Then, for each request of the program:
//   Plan   + the opened file  ->  PlanReply                 (the header: picture size and costs)
//   Decode + the opened file  ->  [Preview + pixels] Picture + pixels | NotDecoded
// A bitmap is Format_RGBX8888, its rows packed. Its message says where its pixels are in the
// helper's memory, and the program answers PixelsRead when it has read them from there itself
// (process_vm_readv: one copy, straight into huge-page memory here), or SendPixels where it may not
// (a system that refuses one process reading another's memory): its bitmap_bytes then follow, in
// messages of decode_pixels_piece bytes each, the last one shorter where they do not divide evenly.
// The helper keeps the pixels where they are until that answer.
//
// Helpers are started by a starter (`glimmerdeck-decoder --starter N`), itself started once,
// which forks N helpers at once and then one for each Start it is sent beyond them: a fork is a
// millisecond or two, where a new program took some 25 ms to load its libraries, most of a
// helper's start. The starter reads no picture file. For each Start it answers Started twice,
// with a helper's socket beside the first and a pidfd of it beside the second; the helper then
// speaks first, as above.
//
// Why not shared memory: a memfd's pages are 4 KiB pages (shared memory gets no huge pages on
// most systems), and mapping 24 MB of them, once in the helper and once here, was measured to
// cost more than copying the bytes through the socket into huge-page memory here; reading them
// from the helper's own memory costs half of the socket's copy on one side, and nothing on the
// helper's.

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t decode_protocol_magic = 0x474c4d44; // "GLMD"

// The size of the messages a bitmap's pixels come in: well within the socket's default buffer.
inline constexpr std::size_t decode_pixels_piece = std::size_t(64) << 10;

// The descriptor the helper finds its socket at when it starts.
inline constexpr int decode_helper_socket_fd = 3;

enum class DecodeMessage : std::uint32_t {
    Hello = 1,
    Plan,
    PlanReply,
    Decode,
    Preview,
    Picture,
    NotDecoded,
    Escaped, // test probes only: a call that should have been refused returned
    Start,
    Started,
    PixelsRead, // the program's answers to a bitmap's message
    SendPixels,
};

// Hello's flags: what of the sandbox is in place.
enum : std::uint32_t {
    sandbox_seccomp = 1u << 0,
    sandbox_landlock = 1u << 1,
    sandbox_namespaces = 1u << 2,
};

// Decode's flags.
enum : std::uint32_t {
    decode_want_preview = 1u << 0,
};

struct DecodeRequest {
    std::uint32_t magic = decode_protocol_magic;
    DecodeMessage kind = DecodeMessage::Plan;
    std::uint32_t flags = 0;
    std::uint32_t reserved = 0;
};

// Start and Started (pid is the new helper's, 0 where none could be made).
struct StarterMessage {
    std::uint32_t magic = decode_protocol_magic;
    DecodeMessage kind = DecodeMessage::Start;
    std::int32_t pid = 0;
    std::uint32_t reserved = 0;
};

struct HelloMessage {
    std::uint32_t magic = decode_protocol_magic;
    DecodeMessage kind = DecodeMessage::Hello;
    std::uint32_t sandbox = 0; // sandbox_* flags in place; without seccomp the helper is no use
    std::int32_t error = 0; // errno of the step that failed, else 0
};

struct PlanMessage {
    std::uint32_t magic = decode_protocol_magic;
    DecodeMessage kind = DecodeMessage::PlanReply;
    std::uint32_t decodes = 0; // 0: the header already shows it will not decode
    std::int32_t width = 0, height = 0; // of the picture it returns
    std::int32_t directWidth = 0, directHeight = 0; // JpegFile::directBitmapSize
    std::int32_t reserved = 0;
    std::int64_t workingBytes = 0;
    std::int64_t bitmapBytes = 0;
};

// Preview, Picture (their pixels follow) and NotDecoded.
struct BitmapMessage {
    std::uint32_t magic = decode_protocol_magic;
    DecodeMessage kind = DecodeMessage::Picture;
    std::int32_t width = 0, height = 0;
    std::int64_t cpuMilliseconds = 0; // the helper's whole CPU time so far
    std::uint64_t pixels = 0; // where its pixels are in the helper's memory
};
