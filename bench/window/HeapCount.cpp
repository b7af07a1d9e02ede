// The heap's live bytes and their high-water mark, exact: the allocation functions of this
// executable stand in for the C library's (every library's allocations resolve to them) and count
// each block's usable size. Relaxed atomics: the count costs a few nanoseconds per call.
#include "HeapCount.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <malloc.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

inline void* counted(void* p)
{
    if (p) {
        const auto size = static_cast<long long>(malloc_usable_size(p));
        const long long now = g_live.fetch_add(size, std::memory_order_relaxed) + size;
        long long top = g_peak.load(std::memory_order_relaxed);
        while (now > top && !g_peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
        }
    }
    return p;
}

inline void uncount(void* p)
{
    if (p)
        g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}

} // namespace

namespace heapcount {

long long live()
{
    return g_live.load(std::memory_order_relaxed);
}

long long peak()
{
    return g_peak.load(std::memory_order_relaxed);
}

void resetPeak()
{
    g_peak.store(g_live.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

} // namespace heapcount

extern "C" {

void* malloc(size_t n)
{
    return counted(__libc_malloc(n));
}

void* calloc(size_t n, size_t size)
{
    return counted(__libc_calloc(n, size));
}

void* realloc(void* p, size_t n)
{
    if (!p)
        return counted(__libc_malloc(n));
    const size_t old = malloc_usable_size(p);
    void* q = __libc_realloc(p, n);
    if (q || n == 0) { // the old block is gone (realloc to 0 frees it)
        g_live.fetch_sub(static_cast<long long>(old), std::memory_order_relaxed);
        counted(q);
    }
    return q;
}

void free(void* p)
{
    uncount(p);
    __libc_free(p);
}

void* memalign(size_t align, size_t n)
{
    return counted(__libc_memalign(align, n));
}

void* aligned_alloc(size_t align, size_t n)
{
    return counted(__libc_memalign(align, n));
}

int posix_memalign(void** out, size_t align, size_t n)
{
    if (align < sizeof(void*) || (align & (align - 1)) != 0)
        return EINVAL;
    void* p = counted(__libc_memalign(align, n));
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t n)
{
    return counted(__libc_memalign(4096, n));
}

void* pvalloc(size_t n)
{
    return counted(__libc_memalign(4096, (n + 4095) & ~size_t(4095)));
}

} // extern "C"
