#pragma once

// Pixel loops get an AVX2/FMA build beside the baseline one, picked at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define OX_PIXEL_LOOP __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define OX_PIXEL_LOOP
#endif
