#include "platform/os/threads.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

namespace velunor::platform {

StoppableThread::~StoppableThread() {
    stop();
}

void StoppableThread::start(Body body) {
    stop();
    finished_ = false;
    try {
        thread_ = std::jthread([this, work = std::move(body)](std::stop_token stop) {
            try {
                work(std::move(stop));
            } catch (...) {
                // No exception may leave a thread; a worker that fails ends
                // like one that is done, and its owner sees it no longer run.
            }
            finished_ = true;
        });
    } catch (const std::system_error&) {
        finished_ = true;
    }
}

bool StoppableThread::isRunning() const {
    return !finished_;
}

void StoppableThread::stop() {
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    thread_.join();
}

bool pauseUnlessStopped(const std::stop_token& stop, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    wakeUp.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

} // namespace velunor::platform
