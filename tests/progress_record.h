// Checks of the progress display's record for tests over the static core.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_doubles.h"

namespace rvprep::testing {

// The display's record of a call that walks `steps` lines once: started,
// titled, its start time, a range of 0 to `steps` stepped by 1, each line
// stepped and asked whether to stop, then ended.
inline void expect_one_pass(const RecordingProgress& progress, const std::string& title, long steps) {
    ASSERT_GE(progress.calls.size(), 5u);
    EXPECT_EQ(progress.calls[0], "StartProgress");
    EXPECT_EQ(progress.calls[1], "SetMainProgressName " + title);
    // The start time itself is the progress display's (checked there).
    EXPECT_EQ(progress.calls[2].rfind("SetSubProgressName 开始时间: ", 0), 0u) << progress.calls[2];
    EXPECT_EQ(progress.calls[3], "SetRange 0 " + std::to_string(steps));
    EXPECT_EQ(progress.calls[4], "SetStep 1");
    std::vector<std::string> walk;
    for (long k = 0; k < steps; ++k) walk.insert(walk.end(), {"StepIt", "IsStopProgress"});
    walk.push_back("EndProgress");
    EXPECT_EQ(std::vector<std::string>(progress.calls.begin() + 5, progress.calls.end()), walk);
}

}  // namespace rvprep::testing
