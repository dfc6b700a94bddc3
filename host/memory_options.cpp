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
    FolderScratch hook;
    rvprep::ScopedCallContext scope;
};

void add_memory_options(Operation& op) {
    if ((!op.arg("input") && !op.arg("output") && !op.arg("files")) || op.arg("memory")) return;
    Arg memory{"memory", ArgType::text,
               "keep the images' resident memory near SIZE (512M, 2G; 0: no limit); larger images live in scratch "
               "files with the same results"};
    memory.placeholder = "SIZE";
    memory.fallback = "1G";
    Arg scratch{"scratch", ArgType::path, "folder for the scratch files of images larger than --memory (default: "
                                          "$TMPDIR, else /tmp)"};
    scratch.placeholder = "DIR";
    op.args.push_back(memory);
    op.args.push_back(scratch);
}

std::optional<unsigned long long> parse_size(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !(v >= 0) || !std::isfinite(v)) return std::nullopt;
    std::string unit(end);
    for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (unit.size() > 1 && (unit.substr(1) == "b" || unit.substr(1) == "ib")) unit.resize(1);
    double scale = 1;
    if (unit == "k") scale = 1024.0;
    else if (unit == "m") scale = 1024.0 * 1024;
    else if (unit == "g") scale = 1024.0 * 1024 * 1024;
    else if (unit == "t") scale = 1024.0 * 1024 * 1024 * 1024;
    else if (!unit.empty() && unit != "b") return std::nullopt;
    const double bytes = v * scale;
    if (bytes > 1.8e19) return std::nullopt;
    return static_cast<unsigned long long>(bytes);
}

MemorySettings::MemorySettings() = default;

bool MemorySettings::install(const Call& call, std::string& error) {
    if (call.has("memory")) {
        const auto bytes = parse_size(call.text("memory"));
        if (!bytes) {
            error = "--memory takes a size such as 512M or 2G; not " + call.text("memory");
            return false;
        }
        old_budget_ = rvGetMemoryBudget();
        rvSetMemoryBudget(*bytes);
        installed_ = true;
    }
    if (call.has("scratch")) {
        const std::string dir = call.text("scratch");
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(dir.c_str(), W_OK | X_OK) != 0) {
            error = "--scratch " + dir + ": not a folder this process can write in";
            return false;
        }
        scratch_ = std::make_unique<Scratch>(dir);
    }
    return true;
}

MemorySettings::~MemorySettings() {
    scratch_.reset();
    if (installed_) rvSetMemoryBudget(old_budget_);
}

}  // namespace rvprep::host
