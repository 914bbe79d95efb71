#pragma once

// How the C library's allocator serves the window's process.

// Bounds its arenas. Call first thing in main, before any thread starts.
//
// The allocator gives each thread that allocates an arena of its own, up to eight a core, and each
// arena reserves 64 MiB of address space at a time. On a machine of many cores the loading
// threads, the renderer's threads and Qt's own made the process reserve some 3 GiB (8 cores), so
// that under an address-space limit (a machine with little memory, or a user's ulimit) the
// renderer failed an allocation and crashed before the window showed. The threads allocate
// little (the pictures and textures are big blocks of their own), so two arenas cost nothing
// measurable.
void bound_allocator_arenas();

// Starts the program again, the same program with the same arguments, with the allocator told to
// back its heap with huge pages and to serve blocks up to 32 MiB from it. Returns when that was
// done already, when the environment chose otherwise (its GLIBC_TUNABLES names the setting), or
// when the program could not be started again. Call it before any thread starts. What the
// program starts afterwards gets GLIBC_TUNABLES as the environment had it: the decoding helpers
// serve big blocks better from mappings of their own (measured: a row of progressive files took a
// tenth longer with this setting in the helpers).
//
// A software renderer keeps its textures in the process's own memory, from this allocator, and
// each first write to a fresh 4 KiB page costs a fault: on a virtual machine that made a 3000 ×
// 2000 picture's texture take 80 ms, and with huge pages 9 ms; the window also shows a third
// sooner, since the renderer's own start-up allocates the same way. The allocator only reads this
// setting from the environment as the program starts, hence the new start.
void restart_with_huge_page_heap(char **argv);
