#pragma once
// argon2id password hashing on a small pool of its own threads. One hash costs about 0.1 s of a
// core, so hashing never runs on the I/O threads, and the queue in front of the pool is bounded:
// when it is full the caller is told at once ("busy") instead of tying up a request worker, so a
// flood of sign-ins cannot starve the rest of the server.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"

namespace velmora::auth {

struct HashParams {
    unsigned long long opslimit = 2;           // OWASP: t=2
    std::size_t memlimit = 19u * 1024 * 1024;  // OWASP: m=19 MiB
};

class PasswordHasher {
  public:
    // threads 0 = one per hardware core. `max_waiting` bounds jobs queued beyond the running ones.
    PasswordHasher(std::size_t threads = 0, std::size_t max_waiting = 0, HashParams params = {});
    ~PasswordHasher();
    PasswordHasher(const PasswordHasher&) = delete;
    PasswordHasher& operator=(const PasswordHasher&) = delete;

    // Blocking calls for request workers. Error code "busy" when the queue is full.
    Result<std::string> hash(std::string password);
    Result<bool> verify(std::string encoded_hash, std::string password);
    // Same cost as a real verification, for accounts that do not exist, so that response time
    // does not reveal whether an address is registered.
    Result<bool> verify_dummy(std::string password);

    // Direct, unpooled hashing for tests and the benchmark's baseline.
    static std::string hash_now(const std::string& password, const HashParams& params);
    static bool verify_now(const std::string& encoded_hash, const std::string& password);

    std::size_t threads() const { return workers_.size(); }

  private:
    template <typename T>
    Result<T> run(std::function<T()> job);
    void work();

    HashParams params_;
    std::size_t max_waiting_;
    std::string dummy_hash_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace velmora::auth
