// A thread's own thread setting: it holds for calls on that thread only and
// ends with its scope.
#include <gtest/gtest.h>

#include <thread>

#include "jobframe.h"

TEST(ScopedThreads, HoldsOnItsThreadOnlyAndEndsWithItsScope) {
    rvprep::set_threads(4);
    {
        rvprep::ScopedThreads one(1);
        EXPECT_EQ(rvprep::threads(), 1);
        int other = 0;
        std::thread([&] { other = rvprep::threads(); }).join();
        EXPECT_EQ(other, 4);
        {
            rvprep::ScopedThreads three(3);
            EXPECT_EQ(rvprep::threads(), 3);
        }
        EXPECT_EQ(rvprep::threads(), 1);
        rvprep::ScopedThreads none(0);  // below 1 means 1
        EXPECT_EQ(rvprep::threads(), 1);
    }
    EXPECT_EQ(rvprep::threads(), 4);
    rvprep::set_threads(1);
}
