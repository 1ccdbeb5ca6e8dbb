/*
 * Keeps one socket's bounded message queue: pushes append under the mutex and report whether the
 * writer must be woken, while pop and take_all drain it, keeping bytes_ equal to the queued total.
 */
#include "realtime/outbox.hpp"

namespace velmora::realtime {

std::string OutMessage::joined() const {
    std::string out;
    out.reserve(size());
    out += text;
    if (head) out += *head;
    if (body) out += *body;
    out += tail;
    return out;
}

bool Outbox::push(OutMessage message) {
    auto pushed = push_quietly(std::move(message));
    if (pushed.wake) pushed.wake();
    return pushed.accepted;
}

Outbox::Pushed Outbox::push_quietly(OutMessage message) {
    const std::size_t size = message.size();
    std::lock_guard lock(mutex_);
    // Nothing in this file clears overflowed_, so once set every later push is refused.
    if (overflowed_) return {false, {}};
    // With 8 MiB allowed and 8 MiB minus 10 bytes queued, a 20-byte message overflows: the queue
    // is dropped and the waker returned so the writer sees the overflow.
    if (frames_.size() >= max_frames_ || bytes_ + size > max_bytes_) {
        overflowed_ = true;
        frames_.clear();
        bytes_ = 0;
        return {false, wake_};
    }
    bool was_empty = frames_.empty();
    bytes_ += size;
    frames_.push_back(std::move(message));
    // Only the push that makes the queue non-empty hands back the wake-up; later ones rely on it.
    return {true, was_empty ? wake_ : std::function<void()>{}};
}

std::optional<std::string> Outbox::pop() {
    std::lock_guard lock(mutex_);
    if (frames_.empty()) return std::nullopt;
    std::string text = frames_.front().joined();
    bytes_ -= frames_.front().size();
    frames_.pop_front();
    return text;
}

std::vector<OutMessage> Outbox::take_all() {
    std::lock_guard lock(mutex_);
    std::vector<OutMessage> out(std::make_move_iterator(frames_.begin()),
                                std::make_move_iterator(frames_.end()));
    frames_.clear();
    bytes_ = 0;
    return out;
}

}  // namespace velmora::realtime
