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
//                             or  Rows... Picture | NotDecoded  (decode_in_rows asked for)
// A bitmap is Format_RGBX8888, its rows packed. Its message says where its pixels are in the
// helper's memory, and the program answers PixelsRead when it has read them from there itself
// (process_vm_readv: one copy, straight into huge-page memory here), or SendPixels where it may not
// (a system that refuses one process reading another's memory): its bitmap_bytes then follow, in
// messages of decode_pixels_piece bytes each, the last one shorter where they do not divide evenly.
// The helper keeps the pixels where they are until that answer.
//
// Rows: where the program reads the helper's memory (the helper's Hello says where to try it) and
// the picture needs no resizing, the helper decodes a band of rows at a time (after the Preview,
// made from the first scan's rows as they pass, where one is asked for)
// into two small buffers, one being read while the next is decoded, and sends each band as it is
// done: the program reads the band's rows into its bitmap and answers PixelsRead, after which the
// helper may fill that buffer again. Picture, with no pixels of its own, follows the last band.
// The helper then never holds a whole picture (24 MB of fresh memory a photo, on top of the
// program's own), and the reading runs beside the decoding.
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
    Rows,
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
    decode_in_rows = 1u << 1,
};

// The rows a band of Rows holds, and the most rows in one.
inline constexpr int decode_band_rows = 128;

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
    std::uint64_t probe = 0; // where decode_protocol_magic is in the helper's memory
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

// Preview, Picture (their pixels follow, but for a Picture after Rows), Rows and NotDecoded.
struct BitmapMessage {
    std::uint32_t magic = decode_protocol_magic;
    DecodeMessage kind = DecodeMessage::Picture;
    std::int32_t width = 0, height = 0;
    std::int64_t cpuMilliseconds = 0; // the helper's whole CPU time so far
    std::uint64_t pixels = 0; // where its pixels are in the helper's memory
    std::int32_t firstRow = 0, rowCount = 0; // Rows: which rows of the picture the pixels are
};

// The Rows message of rows [first, first + count) of a width × height picture, at pixels.
inline BitmapMessage rows_message(std::int32_t width, std::int32_t height, std::int32_t first, std::int32_t count,
                                  std::uint64_t pixels)
{
    BitmapMessage rows;
    rows.kind = DecodeMessage::Rows;
    rows.width = width;
    rows.height = height;
    rows.firstRow = first;
    rows.rowCount = count;
    rows.pixels = pixels;
    return rows;
}
