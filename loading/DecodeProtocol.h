#pragma once

// What the program and a decoding helper say to each other over their socket (SOCK_SEQPACKET,
// one message a record). Both sides are built from this tree, so the layout is plain structs;
// every message starts with decode_protocol_magic and is checked for its exact length. Files and
// bitmaps travel as descriptors beside a message (SCM_RIGHTS), never as bytes.
//
// The helper speaks first: Hello, once its sandbox is set up (or failed to be).
// Then, for each request of the program:
//   Plan   + the opened file  ->  PlanReply                 (the header: picture size and costs)
//   Decode + the opened file [+ a memfd to decode into]
//                             ->  [Preview + memfd] Picture + memfd | NotDecoded
// A bitmap is Format_RGBX8888, rows packed, in a memfd sealed against shrinking, growing and
// further seals, exactly bitmap_bytes long. The memfd given with Decode
// is a freed bitmap's, of the size of the picture's decode; the helper may decode into it and
// send it back as the picture.

#include <cstdint>

inline constexpr std::uint32_t decode_protocol_magic = 0x474c4d44; // "GLMD"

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

// Preview, Picture (with a memfd) and NotDecoded (without).
struct BitmapMessage {
    std::uint32_t magic = decode_protocol_magic;
    DecodeMessage kind = DecodeMessage::Picture;
    std::int32_t width = 0, height = 0;
    std::int64_t cpuMilliseconds = 0; // the helper's whole CPU time so far
};
