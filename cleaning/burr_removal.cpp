// Burr removal: one-cell spurs and strokes go, one-cell notches are filled.
//
// Plan:
//  1. A set cell is removed when at most one of its edge neighbours (N, W,
//     S, E) is set; the diagonals play no part.
//  2. A clear cell is filled with 255 when one half of its ring (the five
//     cells centred on N, W, S or E) holds 255 throughout; a set value
//     other than 255 breaks the run.
//  3. Any other cell keeps its truncated value.
//  4. For 64 cells of a row holding only 0 and 255 (set and 255 are then
//     the same): a set cell with two of N, S, E set stays whatever W is,
//     with one it follows W; a clear cell is filled outright by the half
//     ring round S-E-N, and follows W when one of the three half rings
//     through W is complete apart from W.
#include "binary_frame.h"

namespace rvprep::binary {
namespace {

double burr_cell(const double ring[8], double self) {
    if (self != 0.0) {
        for (int k = 0; k < 8; k += 2)
            if (ring[(k + 1) % 8] == 0.0 && ring[(k + 3) % 8] == 0.0 && ring[(k + 7) % 8] == 0.0) return 0.0;
    } else {
        for (int k = 1; k < 8; k += 2) {
            bool run = true;
            for (int i = 0; i < 5 && run; ++i) run = ring[(k + i) % 8] == 255.0;
            if (run) return 255.0;
        }
    }
    return self;
}

void burr_word(const Masks& m, uint64_t& generate, uint64_t& propagate) {
    const uint64_t ne = m.ring[kNE], n = m.ring[kN], nw = m.ring[kNW], sw = m.ring[kSW], s = m.ring[kS],
                   se = m.ring[kSE], e = m.ring[kE];
    const uint64_t two_of_nse = (n & s) | (n & e) | (s & e);
    const uint64_t one_of_nse = (n ^ s ^ e) & ~two_of_nse;
    const uint64_t fill = s & se & e & ne & n;
    const uint64_t fill_with_w = ((n & nw & sw & s) | (sw & s & se & e) | (e & ne & n & nw)) & ~fill;
    generate = (m.self & two_of_nse) | (~m.self & fill);
    propagate = (m.self & one_of_nse) | (~m.self & fill_with_w);
}

constexpr Rule kBurrRule{"二值图处理...去毛刺", "二值图像去毛刺失败!\n\n用户中断或写文件错误!", burr_cell, burr_word,
                         true};

}  // namespace

const Rule& burr_rule() { return kBurrRule; }

}  // namespace rvprep::binary

int _rvCleanBurr1bitImg(rvx* src, long srcBand, rvx* dst, long dstBand, int confirmed, CLRect* rect) {
    return rvprep::binary::run_kernel(rvprep::binary::kBurrRule, src, srcBand, dst, dstBand, confirmed, rect);
}

int _rvCleanBurr1bitImg(rvx* src, long srcBand, CString path) {
    return rvprep::binary::run_file_job(rvprep::binary::kBurrRule, src, srcBand, path);
}
