#pragma once
// A socket's bounded queue of messages waiting to be written. A subscriber that stops
// reading fills it; the push that would overflow it fails, and the socket is closed, so
// one slow or dead client never holds up the others or grows the server's memory.
//
// A change that reaches many sockets is built once: its message holds a small text of
// its own (the frame's topic) around a body shared with every other socket.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::realtime {

// The text of a message is text + *head + *body + tail; each part may be empty or null.
struct OutMessage {
    std::string text;                         // a message of this socket's own (replies)
    std::shared_ptr<const std::string> head;  // shared with the channel's other changes
    std::shared_ptr<const std::string> body;  // shared with the other sockets
    std::string_view tail;                    // static

    std::size_t size() const {
        return text.size() + (head ? head->size() : 0) + (body ? body->size() : 0) + tail.size();
    }
    std::string joined() const;
};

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
    bool push(OutMessage message);
    bool push(std::string text) { return push(OutMessage{std::move(text), {}, {}, {}}); }
    // Like push, but hands the wake-up back instead of running it (empty when none is due),
    // so that a caller queuing on many sockets can run their wake-ups together.
    struct Pushed {
        bool accepted;
        std::function<void()> wake;
    };
    Pushed push_quietly(OutMessage message);

    // The oldest message's text.
    std::optional<std::string> pop();
    // Everything queued, oldest first, for one write.
    std::vector<OutMessage> take_all();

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
    std::deque<OutMessage> frames_;
    std::size_t bytes_ = 0;
    bool overflowed_ = false;
    std::function<void()> wake_;
};

}  // namespace velmora::realtime
