#pragma once

// What the program and a decoding helper say to each other over their socket (SOCK_SEQPACKET,
// one message a record). Both sides are built from this tree, so the layout is plain structs;
// every message starts with decode_protocol_magic and is checked for its exact length. Files and
// memory travel as descriptors beside a message (SCM_RIGHTS).
//
// The helper speaks first: Hello, once its sandbox is set up (or failed to be).
// Then, for each request of the program:
//   Plan   + the opened file  ->  PlanReply   (the header: picture size and costs)
//   Bands  + a memfd          ->  nothing     (where pixels go from now on; see below)
//   Decode + the opened file  ->  [Rows... Preview] Rows... Picture | NotDecoded
//
// Pixels come one way only, in bands of rows through memory the program makes: a sealed memfd of
// two bands of the picture's width (sized from its checked plan, and made again only when a wider
// picture comes), sent as Bands before the first Decode that needs it. The helper maps it and
// writes up to decode_band_rows rows at a time into one half, and sends Rows (which bitmap, which
// of its rows, where in the memfd); the program reads them with pread straight into its bitmap
// and answers BandRead, after which the helper may fill that half again. Preview and Picture,
// with no pixels of their own, follow their last band. A bitmap is Format_RGBX8888, its rows
// packed. Where the picture needs no resizing the decoder writes its rows into the memfd itself:
// the helper then never holds a whole picture (24 MB of fresh memory a photo, on top of the
// program's own), and the reading runs beside the decoding; a resized picture and a preview are
// copied in, band after band. The program never maps the memfd: nothing the helper writes there
// is more than pixels, and what the helper has touched stays out of the program's own resident
// memory. Reading another process's memory (process_vm_readv) was dropped: it needs the helper
// dumpable, and many systems refuse it (Yama, containers).
//
// Helpers are started by a starter (`glimmerdeck-decoder --starter N`), itself started once (and
// again where it died), which forks N helpers at once and then one for each Start it is sent
// beyond them: a fork is a millisecond or two, where a new program took some 25 ms to load its
// libraries, most of a helper's start. The starter reads no picture file. For each Start it
// answers Started twice, with a helper's socket beside the first and a pidfd of it beside the
// second; the helper then speaks first, as above.

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t decode_protocol_magic = 0x474c4d44; // "GLMD"

// The descriptor the helper finds its socket at when it starts.
inline constexpr int decode_helper_socket_fd = 3;

// The longest the program waits for a helper to start (Started, Hello) or to end once killed:
// a few milliseconds as a rule; the bound is for a machine under load.
inline constexpr int helper_wait_ms = 5000;

enum class DecodeMessage : std::uint32_t {
    Hello = 1,
    Plan,
    PlanReply,
    Decode,
    Preview,
    Picture,
    NotDecoded,
    Start,
    Started,
    Bands,
    Rows,
    BandRead, // the program's answer to Rows
    Escaped, // the test build's probes only: a call that should have been refused returned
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

// The most rows in one band.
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

// Rows, and the ends of a bitmap: Preview, Picture and NotDecoded.
struct BitmapMessage {
    std::uint32_t magic = decode_protocol_magic;
    DecodeMessage kind = DecodeMessage::Picture;
    std::int32_t width = 0, height = 0; // of the bitmap
    std::int64_t cpuMilliseconds = 0; // the helper's whole CPU time so far
    // Rows: of which bitmap (Preview or Picture), rows [firstRow, firstRow + rowCount) of it,
    // packed from offset on in the Bands memfd.
    DecodeMessage of = DecodeMessage::Picture;
    std::int32_t firstRow = 0, rowCount = 0;
    std::uint32_t reserved = 0;
    std::uint64_t offset = 0;
};

// The Rows message of rows [first, first + count) of the width × height bitmap of, at offset.
inline BitmapMessage rows_message(DecodeMessage of, std::int32_t width, std::int32_t height, std::int32_t first,
                                  std::int32_t count, std::uint64_t offset)
{
    BitmapMessage rows;
    rows.kind = DecodeMessage::Rows;
    rows.of = of;
    rows.width = width;
    rows.height = height;
    rows.firstRow = first;
    rows.rowCount = count;
    rows.offset = offset;
    return rows;
}

// The bytes of a Bands memfd for pictures width pixels wide: two bands of RGBX rows.
inline constexpr std::uint64_t decode_bands_bytes(std::int32_t width)
{
    return 2 * std::uint64_t(width > 0 ? width : 0) * 4 * decode_band_rows;
}
