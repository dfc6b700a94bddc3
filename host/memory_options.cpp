// --memory and --scratch for every operation that holds images.
#include "memory_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace rvprep::host {

namespace {

// Turns the text of the two options into call settings, then applies those settings for as long as
// one object lives. The parse functions store a checked budget or folder, or return false with an
// error text. The MemorySettings constructor sets the store's budget, remembering the old one, and
// installs a call context whose hook hands out the folder. Its destructor undoes both in reverse
// order.
class FolderScratch final : public rvprep::ScratchDirHook {
public:
    explicit FolderScratch(std::string dir) : dir_(std::move(dir)) {}
    std::string scratch_dir() override { return dir_; }

private:
    std::string dir_;
};

}  // namespace

struct MemorySettings::Scratch {
    explicit Scratch(const std::string& dir) : hook(dir), scope([&] {
        rvprep::CallContext c;
        c.scratch_dir = &hook;
        return c;
    }()) {}
    // Must stay declared before `scope`: members are built in this order, and the context given to
    // `scope` points to this hook. On destruction `scope` goes first, while the hook is still
    // alive.
    FolderScratch hook;
    rvprep::ScopedCallContext scope;
};

std::optional<unsigned long long> parse_size(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The form !(v >= 0) refuses NaN as well as negative numbers; strtod reads both.
    if (end == text.c_str() || !(v >= 0) || !std::isfinite(v)) return std::nullopt;
    std::string unit(end);
    for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Drops the b or ib after a unit letter: "1.5gib" leaves "g" and gives 1610612736 bytes.
    if (unit.size() > 1 && (unit.substr(1) == "b" || unit.substr(1) == "ib")) unit.resize(1);
    double scale = 1;
    if (unit == "k") scale = 1024.0;
    else if (unit == "m") scale = 1024.0 * 1024;
    else if (unit == "g") scale = 1024.0 * 1024 * 1024;
    else if (unit == "t") scale = 1024.0 * 1024 * 1024 * 1024;
    else if (!unit.empty() && unit != "b") return std::nullopt;
    const double bytes = v * scale;
    // Keeps the value below 2^64, about 1.845e19, since the cast is undefined beyond it.
    if (bytes > 1.8e19) return std::nullopt;
    return static_cast<unsigned long long>(bytes);
}

bool parse_memory_option(const Call& call, CallSettings& into, std::string& error) {
    into.memory_budget = parse_size(call.text("memory"));
    if (!into.memory_budget) {
        error = "--memory takes a size such as 512M or 2G; not " + call.text("memory");
        return false;
    }
    return true;
}

bool parse_scratch_option(const Call& call, CallSettings& into, std::string& error) {
    const std::string dir = call.text("scratch");
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(dir.c_str(), W_OK | X_OK) != 0) {
        error = "--scratch " + dir + ": not a folder this process can write in";
        return false;
    }
    into.scratch = dir;
    return true;
}

MemorySettings::MemorySettings(const CallSettings& settings) {
    if (settings.memory_budget) {
        old_budget_ = rvGetMemoryBudget();
        rvSetMemoryBudget(*settings.memory_budget);
        installed_ = true;
    }
    if (settings.scratch) scratch_ = std::make_unique<Scratch>(*settings.scratch);
}

MemorySettings::~MemorySettings() {
    scratch_.reset();
    if (installed_) rvSetMemoryBudget(old_budget_);
}

}  // namespace rvprep::host
