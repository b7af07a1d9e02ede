#pragma once
// A failed property of a fuzz target: says which and stops, so libFuzzer keeps the input.
#include <QString>
#include <cstdio>
#include <cstdlib>

#define CF_FUZZ_CHECK(cond, what)                                                                                      \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "fuzz check failed: %s (%s)\n", #cond, QString(what).toUtf8().constData());           \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)
