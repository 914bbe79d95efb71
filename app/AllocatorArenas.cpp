/*
 * Sets glibc's limit through mallopt, so further threads share two arenas.
 */
#include "AllocatorArenas.h"

#include <malloc.h>

void bound_allocator_arenas()
{
    mallopt(M_ARENA_MAX, 2);
}
