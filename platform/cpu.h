// The vector widths the library's loops come in, and the one place that
// asks the processor which of them it runs.
//
// Every loop with a vector body keeps its plain rule (and the tail of a
// line the vector body leaves) next to the rule, and asks width() once per
// call which body to take. Bodies for wider instruction sets live in files
// of their own (`*_avx2.cpp`), the only files compiled for that set.
#pragma once

namespace rvprep::cpu {

enum class Width : int { plain = 0, sse2 = 1, avx2 = 2 };

// The widest width this processor runs, asked once. AVX2 counts only with
// POPCNT beside it (the AVX2 bodies count lanes with it).
Width detected();

// The width the vector paths take: detected(), or less under a limit.
Width width();

inline bool allows(Width w) { return static_cast<int>(width()) >= static_cast<int>(w); }

// Limits every vector path to at most `w` and returns the previous limit.
// For tests that check each width against the plain rule; Width::avx2
// lifts the limit. The limit holds for the whole process.
Width set_limit(Width w);

// A limit for one scope.
class ScopedLimit {
public:
    explicit ScopedLimit(Width w) : previous_(set_limit(w)) {}
    ~ScopedLimit() { set_limit(previous_); }
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;

private:
    Width previous_;
};

// The widths this machine runs, narrowest first, for tests that check each.
inline constexpr Width kWidths[] = {Width::plain, Width::sse2, Width::avx2};

}  // namespace rvprep::cpu
