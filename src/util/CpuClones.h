#pragma once
// Hot loops in an AVX2 and a plain version, chosen once when the program is loaded. Under
// ThreadSanitizer the choosing code would run before the sanitizer's own start, so that build
// keeps the plain version only.

#if defined(__SANITIZE_THREAD__)
#define TARVICON_AVX2_CLONES
#else
#define TARVICON_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// GCC vectorizes at -O2 only where it is very cheap; these loops are worth its full effort. Clang
// vectorizes them anyway and knows no such attribute.
#if defined(__clang__)
#define TARVICON_VECTORIZE
#else
#define TARVICON_VECTORIZE __attribute__((optimize("tree-vectorize")))
#endif
