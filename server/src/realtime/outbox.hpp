#pragma once
// A socket's bounded queue of frames waiting to be written. A subscriber that stops
// reading fills it; the push that would overflow it fails, and the socket is closed, so
// one slow or dead client never holds up the others or grows the server's memory.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::realtime {

class Outbox {
  public:
    explicit Outbox(std::size_t max_frames = 1024, std::size_t max_bytes = 8 << 20)
        : max_frames_(max_frames), max_bytes_(max_bytes) {}

    // Called (outside the lock) after a push to a previously empty queue, and on overflow.
    void set_waker(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }

    // False when the queue is full (or already overflowed): the socket must be closed.
    bool push(std::string frame);
    std::optional<std::string> pop();
    bool overflowed() const {
        std::lock_guard lock(mutex_);
        return overflowed_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }

  private:
    std::size_t max_frames_, max_bytes_;
    mutable std::mutex mutex_;
    std::deque<std::string> frames_;
    std::size_t bytes_ = 0;
    bool overflowed_ = false;
    std::function<void()> wake_;
};

}  // namespace velmora::realtime
