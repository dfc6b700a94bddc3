// The frame shared by binary cleaning and burr removal: each supplies only
// its rule for an interior cell (cell by cell, and 64 cells at a time) and
// its texts.
#pragma once

#include <cstdint>

#include "cleaning.h"
#include "cells.h"

namespace rvprep::binary {

// Positions of the neighbours in the ring, counter-clockwise from NE.
enum Ring { kNE, kN, kNW, kW, kSW, kS, kSE, kE };

// 64 consecutive interior cells of a row, bit j for the j-th cell: whether
// the neighbour at each ring position, and the cell itself, is set. The
// west bits are left out (the west result is what the chain carries).
struct Masks {
    uint64_t ring[8];
    uint64_t self;
};

struct Rule {
    const char* progress_text;
    const char* failure_text;
    // The value written for an interior cell, from the truncated values of
    // its neighbours in ring order and of the cell itself.
    double (*cell)(const double ring[8], double self);
    // The same rule for 64 cells at once: `generate` marks the cells that
    // end up set whatever their west neighbour's result, `propagate` those
    // that end up set exactly when it is set (the two are disjoint); every
    // other cell ends up clear. A cell that ends up set keeps its own value
    // when it was set and becomes 255 when it was clear.
    void (*word)(const Masks& m, uint64_t& generate, uint64_t& propagate);
    // The word rule describes the cell rule only for rows holding nothing
    // but 0 and 255; other rows go cell by cell.
    bool word_needs_pure_rows;
};

// True when the band may be treated as binary: the image is marked binary,
// the caller confirmed, or the user answered OK to the question.
bool binary_band_confirmed(rvx* src, int confirmed);

int run_kernel(const Rule& rule, rvx* src, long src_band, rvx* dst, long dst_band, int confirmed, CLRect* rect);
int run_file_job(const Rule& rule, rvx* src, long src_band, const CString& path);
// The file job without its bands-info check: the kernel asks its question
// (OK/Cancel) when the band is not marked binary. For hosts that let the user
// clean a band the image does not mark as binary.
int run_file_job_asking(const Rule& rule, rvx* src, long src_band, const CString& path);

// The interior pass 64 cells at a time, for 8-bit source and output bands
// that hold the whole rectangle. Returns the progress loop's result.
// The row helpers take the vector width platform/cpu.h allows.
int word_pass(const Rule& rule, rvx* src, long src_band, rvx* dst, long dst_band, const CLRect& r);

const Rule& clean_rule();
const Rule& burr_rule();

}  // namespace rvprep::binary
