#include "platform/os/threads.h"
#include "tests/support/process_watch.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>

namespace velunor::platform {
namespace {

using namespace std::chrono_literals;
using test_support::waitUntil;

TEST(StoppableThreadTest, RunsUntilItsBodyReturnsAndCanBeStartedAgain) {
    StoppableThread worker;
    EXPECT_FALSE(worker.isRunning());
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    const auto body = [&](std::stop_token) {
        while (!release)
            std::this_thread::sleep_for(1ms);
        ++runs;
    };
    for (int round = 1; round <= 2; ++round) {
        release = false;
        worker.start(body);
        EXPECT_TRUE(worker.isRunning());
        release = true;
        ASSERT_TRUE(waitUntil([&] { return !worker.isRunning(); }));
        EXPECT_EQ(runs, round);
    }
}

TEST(StoppableThreadTest, StopEndsAPauseAtOnceAndSkipsTheRemainingSteps) {
    std::atomic<bool> paused{false};
    std::atomic<bool> stepAfterPause{false};
    StoppableThread worker;
    worker.start([&](std::stop_token stop) {
        paused = true;
        // An hour: the test only ends if the stop cuts the pause short.
        if (!pauseUnlessStopped(stop, std::chrono::hours(1)))
            return;
        stepAfterPause = true;
    });
    ASSERT_TRUE(waitUntil([&] { return paused.load(); }));
    worker.stop();
    EXPECT_FALSE(worker.isRunning());
    EXPECT_FALSE(stepAfterPause);
    worker.stop();
}

TEST(StoppableThreadTest, DestroyingTheOwnerStopsTheWorker) {
    std::atomic<bool> ended{false};
    {
        StoppableThread worker;
        worker.start([&](std::stop_token stop) {
            while (pauseUnlessStopped(stop, 10ms)) {
            }
            ended = true;
        });
    }
    EXPECT_TRUE(ended);
}

TEST(StoppableThreadTest, AWorkerThatThrowsCountsAsEnded) {
    StoppableThread worker;
    worker.start([](std::stop_token) { throw std::runtime_error("failed"); });
    EXPECT_TRUE(waitUntil([&] { return !worker.isRunning(); }));
}

TEST(PauseUnlessStoppedTest, AFullPauseWithoutAStopRequestReportsTrue) {
    std::stop_source source;
    EXPECT_TRUE(pauseUnlessStopped(source.get_token(), 1ms));
    source.request_stop();
    EXPECT_FALSE(pauseUnlessStopped(source.get_token(), std::chrono::hours(1)));
}

} // namespace
} // namespace velunor::platform
