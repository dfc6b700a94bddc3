// Internal pieces of the template file: the byte image a layer list is saved
// as, and the reader over an open stream (the fuzz target drives it from
// memory).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "segmentation.h"

namespace rvprep {

// The 24 bytes every template file starts with.
inline constexpr char kSegTemHeader[24] = "//Color Segment Templet";

// The file's bytes as they go to disk, line ends already expanded.
std::vector<unsigned char> encode_seg_tem(CTypedPtrList<CPtrList, CSegLayInfo*>* layers);

// Reads a template from a stream positioned at its start that holds
// `raw_size` bytes, as _rvReadSegTem does after opening the file.
int read_seg_tem(std::FILE* file, uint64_t raw_size, CTypedPtrList<CPtrList, CSegLayInfo*>* layers);

}  // namespace rvprep
