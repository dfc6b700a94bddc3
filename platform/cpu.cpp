#include "cpu.h"

#include <atomic>

namespace rvprep::cpu {
namespace {

Width ask_processor() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // __builtin_cpu_init makes the answer valid even from a static
    // initialiser.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return Width::avx2;
    return Width::sse2;  // part of every x86-64 processor
#elif defined(__SSE2__)
    return Width::sse2;
#else
    return Width::plain;
#endif
}

std::atomic<int> limit{static_cast<int>(Width::avx2)};

}  // namespace

Width detected() {
    static const Width found = ask_processor();
    return found;
}

Width width() {
    const int top = static_cast<int>(detected());
    const int cap = limit.load(std::memory_order_relaxed);
    return static_cast<Width>(cap < top ? cap : top);
}

Width set_limit(Width w) { return static_cast<Width>(limit.exchange(static_cast<int>(w), std::memory_order_relaxed)); }

}  // namespace rvprep::cpu
