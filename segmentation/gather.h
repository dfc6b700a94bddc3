// Internal steps of the segmentation: gathering the conditions that apply to
// a layer, and testing one colour against them.
#pragma once

#include "segmentation.h"

using SegOperList = CTypedPtrList<CPtrList, CSegOper*>;
using SegLayerList = CTypedPtrList<CPtrList, CSegLayInfo*>;

// Gathers into `gathered` the first `own` conditions of the layer at
// position `layer` and every condition of its ancestors. 0 (refused) when
// `own` is negative, when the layer or an ancestor is missing, or when the
// parent chain loops. The gathered list points at the layers' conditions
// and owns none of them.
int _rvGetLaySegOperLst(SegOperList* gathered, SegLayerList* layers, int layer, int own);

// Adds the first k conditions of `opers` (k capped at its length), the last
// of them first.
void _rvAddSegOpers(SegOperList* gathered, SegOperList* opers, int k);

// Adds one condition next to the first gathered one of the same colour
// space, or at the tail when there is none. A null condition is not added.
void _rvAddSegOper(SegOperList* gathered, CSegOper* op);

// 1 when the colour rgb (R, G, B) satisfies every gathered condition (an
// empty list included), 0 at the first that fails. Converts the colour
// once per run of conditions of the same colour space.
int _rvMatchSegOperLst(unsigned char* rgb, SegOperList* gathered);

#include <vector>

namespace rvprep {

// The gathered conditions copied into an array, for testing many colours:
// match() gives exactly what _rvMatchSegOperLst gives for the same list (the
// same conversions and order of tests) without walking the list's nodes.
class CompiledConditions {
public:
    explicit CompiledConditions(SegOperList* gathered);
    int match(unsigned char r, unsigned char g, unsigned char b) const;

    // match() for n colours at once: kept[j] receives the answer for the
    // colour rgb[3j .. 3j + 2]. Each run of conditions of one space converts
    // the colours still in the running with one line conversion, which
    // gives the doubles _rvRGB2ClrX gives; a colour's channels that a space
    // leaves unwritten keep what the previous conversion wrote, as in
    // match(). rgb is reordered; values (3n doubles) and order (n indices)
    // are scratch.
    void match_many(unsigned char* rgb, long n, unsigned char* kept, double* values, uint32_t* order) const;

private:
    struct Condition {
        CLR_SPACE space;
        int32_t channel;
        int32_t outside;
        double lo, hi;
    };
    std::vector<Condition> conditions_;
};

}  // namespace rvprep
