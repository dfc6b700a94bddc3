// Fuzz target for the `.rvx` reader with a correct checksum put in the last
// eight bytes after every mutation, so that the header's sizes, the table,
// the points and the cells are what the reader has to judge.
#include <cstring>

#include "rvx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (size >= 8) {
        const uint64_t sum = rvprep::store::rvx_checksum(bytes.data(), size - 8);
        std::memcpy(bytes.data() + size - 8, &sum, 8);
    }
    rvprep::fuzz::read_rvx_bytes(bytes.data(), bytes.size());
    return 0;
}
