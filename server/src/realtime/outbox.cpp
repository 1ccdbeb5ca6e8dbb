#include "realtime/outbox.hpp"

namespace velmora::realtime {

bool Outbox::push(std::string frame) {
    std::function<void()> wake;
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        if (overflowed_) return false;
        if (frames_.size() >= max_frames_ || bytes_ + frame.size() > max_bytes_) {
            overflowed_ = true;
            frames_.clear();
            bytes_ = 0;
            wake = wake_;
        } else {
            bool was_empty = frames_.empty();
            bytes_ += frame.size();
            frames_.push_back(std::move(frame));
            accepted = true;
            if (was_empty) wake = wake_;
        }
    }
    if (wake) wake();
    return accepted;
}

std::optional<std::string> Outbox::pop() {
    std::lock_guard lock(mutex_);
    if (frames_.empty()) return std::nullopt;
    std::string f = std::move(frames_.front());
    frames_.pop_front();
    bytes_ -= f.size();
    return f;
}

}  // namespace velmora::realtime
