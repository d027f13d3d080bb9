// KVX_VECTOR_CLONES marks a hot loop to be built twice, for AVX2 and for any x86-64, with the
// loader picking one by the processor it runs on (an ifunc resolver).
//
// Under ThreadSanitizer the resolvers would run while the program's libraries are being loaded,
// before the sanitizer's runtime has started, and the program crashes before main; there the
// loops are built once, for any x86-64. Clang (the fuzzing build) does not take the attribute on
// function templates, which several of these loops are, so it builds them once too. The results
// are the same bytes either way.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KVX_NO_VECTOR_CLONES 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define KVX_NO_VECTOR_CLONES 1
#endif

#if defined(KVX_NO_VECTOR_CLONES) || !defined(__x86_64__)
#define KVX_VECTOR_CLONES
#else
#define KVX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
