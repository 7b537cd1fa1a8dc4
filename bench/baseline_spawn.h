/*
 * Gives the C spawn-and-capture baseline C linkage so C++ code can call it.
 */
#pragma once
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
long long baseline_spawn_capture(const char *path, char *const argv[], char *buffer,
                                 size_t capacity);
#ifdef __cplusplus
}
#endif
