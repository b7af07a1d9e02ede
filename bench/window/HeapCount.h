#pragma once
// Exact heap accounting for a benchmark program (HeapCount.cpp replaces the allocation functions).
namespace heapcount {
long long live(); // bytes in blocks not yet freed
long long peak(); // the most live bytes since the last resetPeak
void resetPeak(); // the mark starts again from what is live now
} // namespace heapcount
