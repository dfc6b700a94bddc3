// Symbol visibility for librvprep. The library is built with hidden symbols;
// only what is marked RVPREP_API is exported.
#pragma once

#if defined(RVPREP_STATIC)
#define RVPREP_API
#elif defined(__GNUC__) || defined(__clang__)
#define RVPREP_API __attribute__((visibility("default")))
#else
#define RVPREP_API
#endif
