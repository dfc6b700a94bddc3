// Binary cleaning: specks go, pin holes are filled.
//
// Plan:
//  1. Count the set cells among the eight neighbours.
//  2. A set cell with fewer than 3 set neighbours is a speck: write 0.
//  3. A clear cell with fewer than 4 clear neighbours (5 or more set) is a
//     pin hole: write 255.
//  4. Any other cell keeps its truncated value.
//  5. For 64 cells at once: the seven neighbours other than W are counted in
//     bit slices; a cell whose count already reaches its threshold is set
//     whatever W becomes, one that falls one short follows W.
#include "binary_frame.h"

namespace rvprep::binary {
namespace {

double clean_cell(const double ring[8], double self) {
    int set = 0;
    for (int p = 0; p < 8; ++p) set += ring[p] != 0.0;
    if (self != 0.0 && set < 3) return 0.0;
    if (self == 0.0 && 8 - set < 4) return 255.0;
    return self;
}

inline void full_add(uint64_t a, uint64_t b, uint64_t c, uint64_t& sum, uint64_t& carry) {
    const uint64_t t = a ^ b;
    sum = t ^ c;
    carry = (a & b) | (t & c);
}

void clean_word(const Masks& m, uint64_t& generate, uint64_t& propagate) {
    // count = c0 + 2 c1 + 4 c2 over the seven neighbours other than W.
    uint64_t s1, k1, s2, k2, c0, k3, c1, c2;
    full_add(m.ring[kNE], m.ring[kN], m.ring[kNW], s1, k1);
    full_add(m.ring[kSW], m.ring[kS], m.ring[kSE], s2, k2);
    full_add(s1, s2, m.ring[kE], c0, k3);
    full_add(k1, k2, k3, c1, c2);
    // A set cell needs 3 set neighbours, a clear one 5.
    const uint64_t at_least_3 = c2 | (c1 & c0);
    const uint64_t exactly_2 = ~c2 & c1 & ~c0;
    const uint64_t at_least_5 = c2 & (c1 | c0);
    const uint64_t exactly_4 = c2 & ~c1 & ~c0;
    generate = (m.self & at_least_3) | (~m.self & at_least_5);
    propagate = (m.self & exactly_2) | (~m.self & exactly_4);
}

constexpr Rule kCleanRule{"二值图处理...净化", "二值图像净化失败!\n\n用户中断或写文件错误!", clean_cell, clean_word,
                          false};

}  // namespace

const Rule& clean_rule() { return kCleanRule; }

}  // namespace rvprep::binary

int _rvCleaning1bitImg(rvx* src, long srcBand, rvx* dst, long dstBand, int confirmed, CLRect* rect) {
    return rvprep::binary::run_kernel(rvprep::binary::kCleanRule, src, srcBand, dst, dstBand, confirmed, rect);
}

int _rvCleaning1bitImg(rvx* src, long srcBand, CString path) {
    return rvprep::binary::run_file_job(rvprep::binary::kCleanRule, src, srcBand, path);
}
