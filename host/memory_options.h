// The options of every operation that holds images, for images larger
// than memory (docs/big-images.md):
//  - --memory SIZE: the store's memory budget for the call (512M, 2G,
//    1.5G, 4096K, bytes without a suffix; binary units; 0 for none, every
//    image then in memory). Default 1G. Images beyond it live in mapped
//    scratch files, with the same results.
//  - --scratch DIR: the folder of those scratch files (and of the
//    library's scratch images) instead of $TMPDIR or /tmp.
// The registry's table of host options (registry.h) adds them and reads
// them with the parse functions below; MemorySettings installs them for
// the call (host::run does so).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "rvprep.h"

#include "registry.h"

namespace rvprep::host {

// The parse of each option's value into the call's settings
// (HostOption::parse): --memory a size, --scratch a folder this process
// can write in.
bool parse_memory_option(const Call& call, CallSettings& into, std::string& error);
bool parse_scratch_option(const Call& call, CallSettings& into, std::string& error);

// Bytes of a SIZE text ("512M", "2G", "1.5g", "4096k", "123456"); nullopt
// when it is none.
std::optional<unsigned long long> parse_size(const std::string& text);

// Installs the call's budget and scratch folder for the life of the scope.
class MemorySettings {
public:
    explicit MemorySettings(const CallSettings& settings);
    ~MemorySettings();
    MemorySettings(const MemorySettings&) = delete;
    MemorySettings& operator=(const MemorySettings&) = delete;

private:
    struct Scratch;
    bool installed_ = false;
    unsigned long long old_budget_ = 0;
    std::unique_ptr<Scratch> scratch_;
};

}  // namespace rvprep::host
