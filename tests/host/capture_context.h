// A host context for tests: the status lines it is given, without their
// timings, and what it prints.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "context.h"

namespace rvprep::testing {

class CaptureContext final : public rvprep::host::Context {
public:
    void status(const std::string& op, const std::string& text) override {
        lines.push_back(op + ": " + std::regex_replace(text, std::regex(" in [0-9.]+ s"), " in T"));
    }
    void print(const std::string& text) override { printed += text; }
    std::vector<std::string> lines;
    std::string printed;
};

}  // namespace rvprep::testing
