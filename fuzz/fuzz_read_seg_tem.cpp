// Fuzz target for the template reader: any byte sequence is read from
// memory into a list that already holds a layer. The reader must neither
// crash nor leak, and whatever it accepts must save and read back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hooks.h"
#include "segmentation/template_file.h"

namespace {

using LayerList = CTypedPtrList<CPtrList, CSegLayInfo*>;

class SilentBox : public rvprep::MessageBoxHook {
public:
    int show(const char*, unsigned, unsigned) override { return IDOK; }
};

int read_bytes(const unsigned char* data, size_t size, LayerList* list) {
    // fmemopen refuses a zero-sized buffer; one byte of it stays unread.
    static const unsigned char none[1] = {0};
    std::FILE* f = fmemopen(const_cast<unsigned char*>(size ? data : none), size ? size : 1, "rb");
    if (!f) return 0;
    const int result = rvprep::read_seg_tem(f, size, list);
    std::fclose(f);
    return result;
}

bool same(LayerList& a, LayerList& b) {
    if (a.GetCount() != b.GetCount()) return false;
    for (POSITION pa = a.GetHeadPosition(), pb = b.GetHeadPosition(); pa && pb;) {
        CSegLayInfo* x = a.GetNext(pa);
        CSegLayInfo* y = b.GetNext(pb);
        if (x->m_strName != y->m_strName || x->m_nLayerNo != y->m_nLayerNo || x->m_nParentNo != y->m_nParentNo ||
            x->m_nUserData != y->m_nUserData || x->m_SegOperLst.GetCount() != y->m_SegOperLst.GetCount())
            return false;
        for (POSITION qa = x->m_SegOperLst.GetHeadPosition(), qb = y->m_SegOperLst.GetHeadPosition(); qa && qb;) {
            const CSegOper* u = x->m_SegOperLst.GetNext(qa);
            const CSegOper* v = y->m_SegOperLst.GetNext(qb);
            if (u->m_ClrSpace != v->m_ClrSpace || u->m_nChannel != v->m_nChannel || u->m_bOutside != v->m_bOutside ||
                std::memcmp(u->m_dRng, v->m_dRng, sizeof u->m_dRng) != 0)
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SilentBox box;
    rvprep::set_message_box_hook(&box);

    LayerList list;
    auto* before = new CSegLayInfo;
    before->m_strName = "before";
    list.AddTail(before);
    const int result = read_bytes(data, size, &list);
    if (result == 1) {
        const std::vector<unsigned char> saved = rvprep::encode_seg_tem(&list);
        LayerList again;
        if (read_bytes(saved.data(), saved.size(), &again) != 1 || !same(list, again)) std::abort();
        _rvFreeSegLayInfoLst(&again);
    }
    _rvFreeSegLayInfoLst(&list);
    return 0;
}
