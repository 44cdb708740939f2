// Allocation counting: malloc, calloc, realloc, free and the aligned
// allocators, counted at start-up and per cycle. While dlsym finds the real
// allocator, allocations come from a small arena of the rig's own.
#include "rig_allocations.h"

#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "rig_clock.h"
#include "rig_real.h"

namespace rig {

namespace {

// Takes the place of the C library's heap functions, counts the calls and forwards them to the
// next definitions that dlsym finds. Each entry point except free first calls resolve_allocator.
// Until the real pointers are known, malloc, calloc and realloc serve blocks from a static arena,
// which free and realloc later recognise by address. Counts go to start-up until the clock reports
// that cycles have begun, then to the current cycle, which allocations_end_cycle adds to one of
// two totals.
constexpr size_t kBootArenaBytes = 64 * 1024;  // allocations made while dlsym resolves
constexpr size_t kBootHeaderBytes = 16;        // the size, in front of each block
constexpr size_t kBootAlignment = 16;

struct RealAllocator {
    void *(*malloc)(size_t);
    void *(*calloc)(size_t, size_t);
    void *(*realloc)(void *, size_t);
    void (*free)(void *);
    void *(*memalign)(size_t, size_t);
    int (*posix_memalign)(void **, size_t, size_t);
    void *(*aligned_alloc)(size_t, size_t);
};

RealAllocator g_real;
// A depth and not a flag, so that pauses can nest and overlap with the symbol lookup.
int g_in_rig;  // nonzero while the rig itself may allocate (dlsym)
int64_t g_startup_allocs;
int64_t g_cycle_allocs;  // in cycles without a data-file write
int64_t g_save_cycle_allocs;
int64_t g_save_cycles;
int64_t g_max_cycle_allocs;
int64_t g_current_cycle_allocs;
bool g_current_cycle_saved;
alignas(kBootAlignment) unsigned char g_boot_arena[kBootArenaBytes];
size_t g_boot_used;

template <typename F>
void resolve(F *slot, const char *name) {
    *slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool in_boot_arena(const void *p) {
    const unsigned char *c = static_cast<const unsigned char *>(p);
    return c >= g_boot_arena && c < g_boot_arena + kBootArenaBytes;
}

// Zeroed, 16-byte aligned, with the size stored in front.
void *boot_alloc(size_t n) {
    // Rounds header plus block up to a multiple of 16, which keeps the next block aligned: for n =
    // 20, 20 + 16 + 15 = 51 is masked down to 48.
    const size_t need = (n + kBootHeaderBytes + kBootAlignment - 1) & ~(kBootAlignment - 1);
    if (g_boot_used + need > kBootArenaBytes) {
        return nullptr;
    }
    unsigned char *p = g_boot_arena + g_boot_used;
    g_boot_used += need;
    // Keeps the size asked for, not the rounded one, so realloc copies just the caller's bytes.
    // The block needs no clearing because the arena is static and no part of it is handed out
    // twice.
    memcpy(p, &n, sizeof(n));
    return p + kBootHeaderBytes;
}

size_t boot_size(const void *p) {
    size_t n;
    memcpy(&n, static_cast<const unsigned char *>(p) - kBootHeaderBytes, sizeof(n));
    return n;
}

void count_allocation() {
    if (g_in_rig != 0) {
        return;
    }
    if (clock_cycles_started()) {
        ++g_current_cycle_allocs;
    } else {
        ++g_startup_allocs;
    }
}

}  // namespace

void resolve_allocator() {
    static bool resolving = false;
    // dlsym may itself allocate and come back here. The flag makes that inner call return at once,
    // and malloc then falls back to the arena.
    if (resolving || g_real.malloc != nullptr) {
        return;
    }
    resolving = true;
    ++g_in_rig;
    resolve(&g_real.calloc, "calloc");
    resolve(&g_real.free, "free");
    resolve(&g_real.realloc, "realloc");
    resolve(&g_real.memalign, "memalign");
    resolve(&g_real.posix_memalign, "posix_memalign");
    resolve(&g_real.aligned_alloc, "aligned_alloc");
    // Looked up last, because a non-null malloc is what tells later calls that the work is done.
    resolve(&g_real.malloc, "malloc");
    --g_in_rig;
    resolving = false;
}

void allocations_pause() {
    ++g_in_rig;
}

void allocations_resume() {
    --g_in_rig;
}

void allocations_note_data_write() {
    if (clock_cycles_started()) {
        g_current_cycle_saved = true;
    }
}

void allocations_end_cycle() {
    const int64_t allocs = g_current_cycle_allocs;
    // Cycles with 3, 10 and 5 allocations, the second one saving, give 8 in ordinary cycles with a
    // maximum of 5, and 10 in one save cycle.
    if (g_current_cycle_saved) {
        ++g_save_cycles;
        g_save_cycle_allocs += allocs;
    } else {
        g_cycle_allocs += allocs;
        if (allocs > g_max_cycle_allocs) {
            g_max_cycle_allocs = allocs;
        }
    }
    g_current_cycle_allocs = 0;
    g_current_cycle_saved = false;
}

AllocationCounts allocation_counts() {
    // The order must follow the fields of AllocationCounts; they share one type, so a swap would
    // still compile.
    return {g_startup_allocs, g_cycle_allocs, g_max_cycle_allocs, g_save_cycles,
            g_save_cycle_allocs};
}

}  // namespace rig

extern "C" {

RIG_INTERPOSED void *malloc(size_t n) {
    rig::resolve_allocator();
    if (rig::g_real.malloc == nullptr) {
        return rig::boot_alloc(n);
    }
    rig::count_allocation();
    return rig::g_real.malloc(n);
}

RIG_INTERPOSED void *calloc(size_t count, size_t size) {
    rig::resolve_allocator();
    if (rig::g_real.calloc == nullptr) {
        // Refuses a product that would overflow size_t; the test for zero comes first to avoid
        // dividing by it.
        return size != 0 && count > SIZE_MAX / size ? nullptr : rig::boot_alloc(count * size);
    }
    rig::count_allocation();
    return rig::g_real.calloc(count, size);
}

RIG_INTERPOSED void *realloc(void *p, size_t n) {
    rig::resolve_allocator();
    // The real realloc does not know arena blocks, so the contents move to a new block. If that
    // fails, the old block stays valid.
    if (p != nullptr && rig::in_boot_arena(p)) {
        void *moved = malloc(n);
        if (moved != nullptr) {
            const size_t old = rig::boot_size(p);
            memcpy(moved, p, old < n ? old : n);
        }
        return moved;
    }
    if (rig::g_real.realloc == nullptr) {
        return p == nullptr ? rig::boot_alloc(n) : nullptr;
    }
    rig::count_allocation();
    return rig::g_real.realloc(p, n);
}

RIG_INTERPOSED void free(void *p) {
    // Arena blocks may be freed long after the lookup and must not reach the real free. Their
    // space is not reused.
    if (p == nullptr || rig::in_boot_arena(p)) {
        return;
    }
    rig::resolve_allocator();
    rig::g_real.free(p);
}

RIG_INTERPOSED void *memalign(size_t alignment, size_t n) {
    rig::resolve_allocator();
    rig::count_allocation();
    return rig::g_real.memalign(alignment, n);
}

RIG_INTERPOSED int posix_memalign(void **out, size_t alignment, size_t n) {
    rig::resolve_allocator();
    rig::count_allocation();
    return rig::g_real.posix_memalign(out, alignment, n);
}

RIG_INTERPOSED void *aligned_alloc(size_t alignment, size_t n) {
    rig::resolve_allocator();
    rig::count_allocation();
    return rig::g_real.aligned_alloc(alignment, n);
}

}  // extern "C"
