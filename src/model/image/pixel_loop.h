#pragma once

// Pixel loops get an AVX2/FMA build beside the baseline one, picked at load time.
// Not under ThreadSanitizer: the loader runs the clone resolvers before the
// sanitizer's runtime is up, and their instrumented entry crashes the program.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define OX_PIXEL_LOOP __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define OX_PIXEL_LOOP
#endif
