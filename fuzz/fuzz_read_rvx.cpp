// Fuzz target for the `.rvx` reader: any byte sequence is a file. Most
// mutations spoil the checksum; fuzz_read_rvx_summed reaches what lies
// behind it.
#include "rvx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rvprep::fuzz::read_rvx_bytes(data, size);
    return 0;
}
