// Conditions, layers and the freeing of a layer list.
//
// Plan of the freeing:
//  1. Take the layer at the head of the list.
//  2. Delete its conditions from the head of its own list, skipping nulls,
//     removing each node after its condition.
//  3. Remove the layer's node, then delete the layer (unless null).
//  4. Repeat until the list is empty.
#include "segmentation.h"

// The default constructor leaves the members as they are: the template
// reader and the host set all four before use.
CSegOper::CSegOper() {}  // NOLINT(modernize-use-equals-default)

CSegOper::CSegOper(CLR_SPACE space, int channel, int outside, double begin, double end) {
    SetSegOper(space, channel, outside, begin, end);
}

CSegOper::CSegOper(CSegOper* other) { SetSegOper(other); }

CSegOper::CSegOper(const CSegOper& other)
    : m_ClrSpace(other.m_ClrSpace), m_nChannel(other.m_nChannel), m_bOutside(other.m_bOutside) {
    m_dRng[0] = other.m_dRng[0];
    m_dRng[1] = other.m_dRng[1];
}

CSegOper& CSegOper::operator=(const CSegOper& other) {
    m_ClrSpace = other.m_ClrSpace;
    m_nChannel = other.m_nChannel;
    m_bOutside = other.m_bOutside;
    m_dRng[0] = other.m_dRng[0];
    m_dRng[1] = other.m_dRng[1];
    return *this;
}

CSegOper::~CSegOper() = default;

void CSegOper::SetSegOper(CLR_SPACE space, int channel, int outside, double begin, double end) {
    m_ClrSpace = space;
    m_nChannel = channel;
    m_bOutside = outside;
    m_dRng[0] = begin;
    m_dRng[1] = end;
}

void CSegOper::SetSegOper(CSegOper* other) { *this = *other; }

void CSegOper::SetRange(double begin, double end) {
    m_dRng[0] = begin;
    m_dRng[1] = end;
}

void CSegOper::SetBeginRng(double begin) { m_dRng[0] = begin; }

void CSegOper::SetEndRng(double end) { m_dRng[1] = end; }

CSegLayInfo::CSegLayInfo() {}  // NOLINT(modernize-use-equals-default)

// The list's destructor releases its nodes; the conditions they point to
// stay alive (only _rvFreeSegLayInfoLst deletes them).
CSegLayInfo::~CSegLayInfo() = default;

void _rvFreeSegLayInfoLst(CTypedPtrList<CPtrList, CSegLayInfo*>* layers) {
    while (!layers->IsEmpty()) {
        CSegLayInfo* layer = layers->GetHead();
        if (layer) {
            while (!layer->m_SegOperLst.IsEmpty()) {
                delete layer->m_SegOperLst.GetHead();
                layer->m_SegOperLst.RemoveHead();
            }
        }
        layers->RemoveHead();
        delete layer;
    }
}
