// The service's heap settings: applied before any thread starts, and the
// one trim when start-up is done. The web bench applies the same settings,
// so that its figures are those of the service's heap.
#pragma once

#include <malloc.h>

// Two heap arenas serve the service's threads: most of them sleep, and an
// arena each would keep its own free heap at rest.
inline void heap_settings_apply() {
    mallopt(M_ARENA_MAX, 2);
}

// What start-up parsed and built is freed: the heap goes back to the system.
inline void heap_trim_after_start() {
    malloc_trim(0);
}
