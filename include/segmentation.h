// Colour segmentation: conditions, layers, template files and the segmentation.
//
// Conventions:
//  - A condition (CSegOper) is one value range on one channel of one colour
//    space, in the channel's units as _rvRGB2ClrX produces them. Both ends
//    belong to the range; the ends are never reordered, so a range with
//    m_dRng[0] > m_dRng[1] is empty (inside conditions reject every colour,
//    outside conditions accept every colour).
//  - A layer (CSegLayInfo) holds its own conditions and inherits those of
//    its parent chain: m_nParentNo p > 0 names the layer at position p - 1
//    of the same list; 0 or less means no parent.
//  - Ownership: layer lists and the list objects belong to the caller. The
//    layers of a list and the conditions of each layer are separate heap
//    objects, deleted together only by _rvFreeSegLayInfoLst. Deleting one
//    layer leaves its conditions alive. Layers and conditions created by
//    _rvReadSegTem belong to the caller from then on.
//  - Results are 1 for success and 0 for failure, refusal, cancel or a stop
//    by the user. Null lists and images are the caller's to avoid.
//  - The segmentation kernel shows the progress display "图像分割..." over
//    the rectangle's lines and can be stopped after any line (result 0,
//    lines done stay written, the display is left to the stopper). The
//    output must be an image other than the source. It accepts outputs of
//    bands-info code 1 or 2 (written cell by cell with the source colour or
//    white) and 4 (the source's colour table with rejected entries turned
//    white, cells given indices into it).
//  - Template files (*.tem) are little-endian binary records in which every
//    byte 0x0A is stored as 0x0D 0x0A; the reader undoes exactly that.
//    Layer texts are stored as the bytes of the CString (UTF-8 here).
#pragma once

#include "colour.h"
#include "jobframe.h"
#include "mfc.h"
#include "raster.h"
#include "rvprep_export.h"

// One condition on one channel of one colour space.
class RVPREP_API CSegOper {
public:
    // Sets nothing: the caller sets all four members before use.
    CSegOper();
    CSegOper(CLR_SPACE space, int channel, int outside, double begin, double end);
    explicit CSegOper(CSegOper* other);
    CSegOper(const CSegOper& other);
    CSegOper& operator=(const CSegOper& other);
    virtual ~CSegOper();

    void SetSegOper(CLR_SPACE space, int channel, int outside, double begin, double end);
    void SetSegOper(CSegOper* other);
    void SetRange(double begin, double end);
    void SetBeginRng(double begin);
    void SetEndRng(double end);

    CLR_SPACE m_ClrSpace;
    int32_t m_nChannel;   // 0, 1 or 2: which converted value is tested
    int32_t m_bOutside;   // 0: holds inside the range; otherwise outside it
    double m_dRng[2];     // lower and upper end, both inside the range
};

// One layer: a text, three numbers and its own conditions.
class RVPREP_API CSegLayInfo {
public:
    // Text and condition list empty; the three numbers are not set.
    CSegLayInfo();
    // Releases the text and the list's nodes, not the conditions.
    virtual ~CSegLayInfo();
    CSegLayInfo(const CSegLayInfo&) = delete;
    CSegLayInfo& operator=(const CSegLayInfo&) = delete;

    CString m_strName;
    int32_t m_nLayerNo;
    int32_t m_nParentNo;  // 1-based position of the parent; <= 0: none
    int32_t m_nUserData;
    CTypedPtrList<CPtrList, CSegOper*> m_SegOperLst;
};

// Deletes every layer of the list, head first, each after its conditions
// (head first); null entries are skipped. The list is left empty and can be
// filled again; the list object itself is not deleted.
RVPREP_API void _rvFreeSegLayInfoLst(CTypedPtrList<CPtrList, CSegLayInfo*>* layers);

// Saves a layer list as a template file. With a null or empty name the save
// dialog asks for one (cancel gives 0). 1 when the whole file was written
// (then "模板已被保存到文件 <name>" is shown and the name used is stored back
// when the pointer is not null); 0 when the file cannot be opened or
// written.
RVPREP_API int _rvSaveSegTem(CTypedPtrList<CPtrList, CSegLayInfo*>* layers, CString* name);

// Replaces the list's contents with the layers of a template file. 0 without
// a message and with the list unchanged when the file cannot be opened or
// does not start with the template header. 0 with "模板文件数据错误。"
// (warning icon) and an empty list when a layer's parent number exceeds its
// layer number, or when the file ends inside a record or holds a length or
// count it cannot hold. 1 when every layer the file announces was read.
RVPREP_API int _rvReadSegTem(CTypedPtrList<CPtrList, CSegLayInfo*>* layers, CString name);

// The kernel: segments the rectangle (null: the whole source) of the source
// into the open output, using the first `own_conditions` conditions of the
// layer at position `layer` and every condition of its ancestors.
// `bands` gives the source's R, G, B bands (entry 0 only for a colour-table
// source). `kind` is not used. 0 when the layer does not exist or its parent
// chain leaves the list or loops, when no condition is gathered, when the
// output kind is not supported (an RGB-kind output that cannot take three
// components is refused before the progress display opens), when the index
// table cannot be allocated, or when the user stops.
RVPREP_API int _rvHistoBasedClrSeg(rvx* src, rvx* out, CTypedPtrList<CPtrList, CSegLayInfo*>* layers, int layer,
                                   long* bands, int kind, CLRect* rect, int own_conditions);

// The file-level job: creates `path` (kind 1: one colour-table band, which
// needs a colour-table source; otherwise three RGB bands), runs the kernel
// over the whole image, copies the control points and reports the outcome.
// 0 without a message when the output cannot be created; on a kernel
// failure the output is removed and "分割失败!\n\n用户中断或写文件错误!" shown.
RVPREP_API int _rvHistoBasedClrSeg(rvx* src, const char* path, CTypedPtrList<CPtrList, CSegLayInfo*>* layers,
                                   int layer, long* bands, int kind, int own_conditions);

namespace rvprep {

// Whether the layer at position `layer` (its first `own_conditions`
// conditions and every condition of its ancestors) keeps a colour, as the
// segmentation decides it for a cell of that colour: 1 kept, 0 not, -1 when
// the layer does not exist or its parent chain leaves the list or loops.
// For hosts that turn a segmentation result into a mask, where a kept cell
// of the colour white cannot be told from a rejected one.
RVPREP_API int layer_keeps_colour(CTypedPtrList<CPtrList, CSegLayInfo*>* layers, int layer, int own_conditions,
                                  const unsigned char rgb[3]);

// The frame of the file-level job for a source of `lines` x `cells` cells
// writing `path` with output `kind` (its output shape, texts and disposal),
// for hosts that run the same job another way (strip by strip).
RVPREP_API JobSpec segmentation_job(long lines, long cells, const char* path, int kind);

}  // namespace rvprep
