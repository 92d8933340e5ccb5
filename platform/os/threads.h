// A worker thread that its owner can ask whether it still runs and can stop
// at once: the stop is a request that the worker's pauses notice the moment
// it is made, so a worker that checks for it between its steps runs none of
// its remaining steps.
#ifndef VELUNOR_PLATFORM_OS_THREADS_H
#define VELUNOR_PLATFORM_OS_THREADS_H

#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

namespace velunor::platform {

// The owner's thread calls start, isRunning and stop; one owner at a time.
class StoppableThread {
  public:
    using Body = std::function<void(std::stop_token)>;

    StoppableThread() = default;
    // Stops a worker that still runs.
    ~StoppableThread();
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    // Runs `body` on a new thread. A worker that this object holds already
    // is stopped first. An exception that leaves `body` ends the worker
    // quietly. When no thread can be had, the worker never runs and
    // isRunning is false at once.
    void start(Body body);

    // True from start until `body` has returned.
    bool isRunning() const;

    // Asks the worker to stop and waits until it has returned. Does nothing
    // when no worker runs.
    void stop();

  private:
    std::jthread thread_;
    std::atomic<bool> finished_{true};
};

// Pauses the calling worker for `duration` or until a stop is requested,
// whichever comes first. True when the whole pause passed, false when the
// worker is asked to stop.
bool pauseUnlessStopped(const std::stop_token& stop, std::chrono::milliseconds duration);

} // namespace velunor::platform

#endif
