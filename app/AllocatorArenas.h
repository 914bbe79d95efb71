#pragma once

// Bounds the C library allocator's arenas for the window's process. Call first thing in main,
// before any thread starts.
//
// The allocator gives each thread that allocates an arena of its own, up to eight a core, and each
// arena reserves 64 MiB of address space at a time. On a machine of many cores the loading
// threads, the renderer's threads and Qt's own made the process reserve some 3 GiB (8 cores), so
// that under an address-space limit (a machine with little memory, or a user's ulimit) the
// renderer failed an allocation and crashed before the window showed. The threads allocate
// little (the pictures and textures are big blocks of their own), so two arenas cost nothing
// measurable.
void bound_allocator_arenas();
