#pragma once

#include "Workers.h"

#include <memory>

// The program's start, in the order it needs, for main and for whatever starts the window as the
// program does (the window tests' programs, the benchmarks).
namespace startup {

// First thing in main, before any thread starts: the allocator's arenas bounded; whether the
// renderer is a software one, and for one, the heap it takes its textures from; the OpenGL the
// environment asks for (the default surface format, before the application object); then the
// program's workers with the memory budget read, before the window system, the window and the
// renderer take what they need anyway. The caller keeps them until its end, which ends them.
[[nodiscard]] std::unique_ptr<Workers> prepare_process();

// Before the application object, once the pictures to show are known: the decoding helpers
// started for that many pictures, beside the window system's start and the window's, so that
// they are ready when the first file is opened.
void prepare_window(int pictures);

} // namespace startup
