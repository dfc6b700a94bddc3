// Gathering the conditions of a layer and testing a colour against them.
//
// Plan:
//  1. Take the chosen layer's first n own conditions, then walk the parent
//     chain, adding every condition of each ancestor, nearest first.
//  2. A parent number that leaves the list, a null layer or a chain longer
//     than the list (which must repeat a layer) refuses the gathering.
//  3. Each condition is inserted beside the first gathered one of its
//     colour space, so conditions of one space stand together.
//  4. Matching converts the colour when the space changes along the list
//     and stops at the first condition that fails; many colours at once
//     are converted a line at a time, and those that fail drop out.
#include "gather.h"

#include "colour/convert_row.h"

namespace {

CSegLayInfo* layer_at(SegLayerList* layers, long position) {
    const POSITION pos = layers->FindIndex(position);
    return pos ? layers->GetAt(pos) : nullptr;
}

}  // namespace

void _rvAddSegOper(SegOperList* gathered, CSegOper* op) {
    // A null entry of a layer's list has nothing to test.
    if (!op) return;
    for (POSITION pos = gathered->GetHeadPosition(); pos;) {
        const POSITION here = pos;
        if (gathered->GetNext(pos)->m_ClrSpace == op->m_ClrSpace) {
            // After the first of its space; the order within a group does
            // not change the result of matching.
            gathered->InsertAfter(here, op);
            return;
        }
    }
    gathered->AddTail(op);
}

void _rvAddSegOpers(SegOperList* gathered, SegOperList* opers, int k) {
    long count = k < 0 ? 0 : k;
    if (count > opers->GetCount()) count = opers->GetCount();
    POSITION pos = count > 0 ? opers->FindIndex(count - 1) : nullptr;
    for (long i = count - 1; i >= 0 && pos; --i) _rvAddSegOper(gathered, opers->GetPrev(pos));
}

int _rvGetLaySegOperLst(SegOperList* gathered, SegLayerList* layers, int layer, int own) {
    if (own < 0) return 0;
    CSegLayInfo* chosen = layer_at(layers, layer);
    if (!chosen) return 0;
    _rvAddSegOpers(gathered, &chosen->m_SegOperLst, own);

    // A chain without repeats visits at most every other layer once.
    const long max_steps = layers->GetCount() - 1;
    long steps = 0;
    for (int32_t p = chosen->m_nParentNo; p > 0;) {
        if (++steps > max_steps) return 0;
        CSegLayInfo* parent = layer_at(layers, static_cast<long>(p) - 1);
        if (!parent) return 0;
        p = parent->m_nParentNo;
        _rvAddSegOpers(gathered, &parent->m_SegOperLst, 32767);
    }
    return 1;
}

int _rvMatchSegOperLst(unsigned char* rgb, SegOperList* gathered) {
    // -10 is no colour space, so the first condition always converts. The
    // values start at 0: CLR_GRAY and unknown spaces leave channels
    // unwritten, and a result must depend on the colour alone.
    int32_t space = -10;
    double values[3] = {0.0, 0.0, 0.0};
    for (POSITION pos = gathered->GetHeadPosition(); pos;) {
        const CSegOper* op = gathered->GetNext(pos);
        if (op->m_ClrSpace != space) {
            space = op->m_ClrSpace;
            _rvRGB2ClrX(op->m_ClrSpace, rgb, values);
        }
        // A channel other than 0, 1 or 2 (possible in a template file) has
        // no value: such a condition never holds.
        if (op->m_nChannel < 0 || op->m_nChannel > 2) return 0;
        const double v = values[op->m_nChannel];
        const bool inside = op->m_dRng[0] <= v && v <= op->m_dRng[1];
        if (op->m_bOutside == 0 ? !inside : inside) return 0;
    }
    return 1;
}

namespace rvprep {

CompiledConditions::CompiledConditions(SegOperList* gathered) {
    conditions_.reserve(static_cast<size_t>(gathered->GetCount()));
    for (POSITION pos = gathered->GetHeadPosition(); pos;) {
        const CSegOper* op = gathered->GetNext(pos);
        conditions_.push_back({op->m_ClrSpace, op->m_nChannel, op->m_bOutside, op->m_dRng[0], op->m_dRng[1]});
    }
}

int CompiledConditions::match(unsigned char r, unsigned char g, unsigned char b) const {
    int32_t space = -10;
    double values[3] = {0.0, 0.0, 0.0};
    unsigned char rgb[3] = {r, g, b};
    for (const Condition& c : conditions_) {
        if (c.space != space) {
            space = c.space;
            _rvRGB2ClrX(c.space, rgb, values);
        }
        if (c.channel < 0 || c.channel > 2) return 0;
        const double v = values[c.channel];
        const bool inside = c.lo <= v && v <= c.hi;
        if (c.outside == 0 ? !inside : inside) return 0;
    }
    return 1;
}

void CompiledConditions::match_many(unsigned char* rgb, long n, unsigned char* kept, double* values,
                                    uint32_t* order) const {
    for (long j = 0; j < n; ++j) {
        kept[j] = 0;
        order[j] = static_cast<uint32_t>(j);
        values[3 * j] = values[3 * j + 1] = values[3 * j + 2] = 0.0;
    }
    // The colours still in the running stand first, with their channels.
    long alive = n;
    size_t c = 0;
    while (c < conditions_.size() && alive > 0) {
        const CLR_SPACE space = conditions_[c].space;
        colour::rgb_bytes_to_space(space, rgb, alive, values);
        for (; c < conditions_.size() && conditions_[c].space == space && alive > 0; ++c) {
            const Condition& cond = conditions_[c];
            if (cond.channel < 0 || cond.channel > 2) {
                alive = 0;
                break;
            }
            const bool last = c + 1 == conditions_.size();
            long w = 0;
            for (long j = 0; j < alive; ++j) {
                const double v = values[3 * j + cond.channel];
                const bool inside = cond.lo <= v && v <= cond.hi;
                const bool holds = cond.outside == 0 ? inside : !inside;
                // After the last condition the answers go out directly.
                if (last) {
                    kept[order[j]] = holds;
                    continue;
                }
                if (!holds) continue;
                if (w != j) {
                    for (int k = 0; k < 3; ++k) {
                        rgb[3 * w + k] = rgb[3 * j + k];
                        values[3 * w + k] = values[3 * j + k];
                    }
                    order[w] = order[j];
                }
                ++w;
            }
            if (last) return;
            alive = w;
        }
    }
    for (long j = 0; j < alive; ++j) kept[order[j]] = 1;
}

}  // namespace rvprep
