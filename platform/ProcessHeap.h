#pragma once

#include <cstddef>

// How the C library's allocator serves the program's processes: the window's and the decoding
// helpers'.

// Bounds its arenas. Call first thing in main, before any thread starts.
//
// The allocator gives each thread that allocates an arena of its own, up to eight a core, and each
// arena reserves 64 MiB of address space at a time. On a machine of many cores the loading
// threads, the renderer's threads and Qt's own made the process reserve gigabytes, so that under
// an address-space limit (a machine with little memory, or a user's ulimit) the renderer failed an
// allocation and crashed before the window showed. The threads allocate little (the pictures and
// textures are big blocks of their own), so two arenas cost nothing measurable.
void bound_allocator_arenas();
inline constexpr int allocator_arenas = 2;

// For a software renderer, which takes its textures from this allocator on the thread that makes
// them (the window's, the process's first): blocks up to 32 MiB come from the heap, which keeps
// the memory of one texture for the next instead of mapping it anew, and the heap's top is
// advised as huge pages before the renderer writes to it. Each first write to a fresh 4 KiB page
// costs a fault, dear on a virtual machine; a 2 MiB page takes one fault for 512 of them. Call it
// first thing in main, before any thread starts. Nothing is set through the environment, so what
// the program starts gets the environment as the user set it; a GLIBC_TUNABLES of the user's
// own is read by the allocator as always.
void use_huge_page_heap();

// Before the renderer allocates bytes on this thread (a texture's storage): the heap's top has
// room for them, advised as huge pages. Does nothing unless use_huge_page_heap() was called, or
// off the process's first thread, whose allocations come from other arenas.
void ready_heap_for(std::size_t bytes);
