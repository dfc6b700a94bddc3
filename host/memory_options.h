// The options of every operation that holds images, for images larger
// than memory (docs/big-images.md):
//  - --memory SIZE: the store's memory budget for the call (512M, 2G,
//    1.5G, 4096K, bytes without a suffix; binary units; 0 for none, every
//    image then in memory). Default 1G. Images beyond it live in mapped
//    scratch files, with the same results.
//  - --scratch DIR: the folder of those scratch files (and of the
//    library's scratch images) instead of $TMPDIR or /tmp.
// MemorySettings installs them for the call (host::run does so).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "rvprep.h"

#include "registry.h"

namespace rvprep::host {

// Adds --memory and --scratch to an operation with an "input", an
// "output" or "files" (Registry::add calls it).
void add_memory_options(Operation& op);

// Bytes of a SIZE text ("512M", "2G", "1.5g", "4096k", "123456"); nullopt
// when it is none.
std::optional<unsigned long long> parse_size(const std::string& text);

class MemorySettings {
public:
    MemorySettings();
    ~MemorySettings();
    MemorySettings(const MemorySettings&) = delete;
    MemorySettings& operator=(const MemorySettings&) = delete;
    // Installs the call's budget and scratch folder; false with a message
    // naming the option when one cannot be used.
    bool install(const Call& call, std::string& error);

private:
    struct Scratch;
    bool installed_ = false;
    unsigned long long old_budget_ = 0;
    std::unique_ptr<Scratch> scratch_;
};

}  // namespace rvprep::host
