#pragma once
// Handles that name a test's own shared settings block ("GlobalMemoryVariantOf<handle>"). Block names
// are one namespace for every process of the user, and test programs run side by side: a handle holds
// the process id and, above any process id, a tag of its own, so no two tests (nor a host named by its
// process id) ever open the same block.
#include <QtGlobal>
#include <unistd.h>

inline qint64 TestBlockHandle(int tag)
{
    return (qint64(tag) << 32) | qint64(getpid());
}
