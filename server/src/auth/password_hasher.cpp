/*
 * Runs argon2id hashing and verification on its own worker threads fed by a bounded queue. hash,
 * verify and verify_dummy hand their work to run, which queues a packaged_task under mutex_, wakes
 * one worker and blocks on its future; work pops jobs and runs them outside the lock. The
 * destructor sets stopping_, and workers leave only once the queue is empty, so queued jobs still
 * finish.
 */
#include "auth/password_hasher.hpp"

#include <sodium.h>

#include <stdexcept>

#include "auth/crypto.hpp"

namespace velmora::auth {

PasswordHasher::PasswordHasher(std::size_t threads, std::size_t max_waiting, HashParams params)
    : params_(params) {
    init_crypto();
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    max_waiting_ = max_waiting == 0 ? threads * 4 : max_waiting;
    // Hashed on the constructing thread before any worker exists, with the same params_, so
    // verify_dummy always has a real hash to check against.
    dummy_hash_ = hash_now(random_token(16), params_);
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

PasswordHasher::~PasswordHasher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

void PasswordHasher::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // The predicate only lets the wait end on stopping_ or a non-empty queue, so an empty
            // queue here means stopping and drained.
            if (queue_.empty()) return;  // stopping and drained
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

template <typename T>
Result<T> PasswordHasher::run(std::function<T()> job) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(job));
    std::future<T> done = task->get_future();
    {
        std::lock_guard lock(mutex_);
        // Only waiting jobs count, since running ones have left queue_: with eight threads and the
        // default bound of 32, a job is refused once 32 are already waiting.
        if (queue_.size() >= max_waiting_)
            return Error::protocol(
                "busy", "Too many sign-in attempts at once. Please try again in a moment.");
        queue_.emplace_back([task] { (*task)(); });
    }
    wake_.notify_one();
    try {
        // The packaged_task keeps any exception the job throws, such as hash_now's runtime_error,
        // and get rethrows it here, where it becomes an unexpected_failure error.
        return done.get();
    } catch (const std::exception& e) {
        return Error{"unexpected_failure", e.what()};
    }
}

Result<std::string> PasswordHasher::hash(std::string password) {
    return run<std::string>([this, pw = std::move(password)] { return hash_now(pw, params_); });
}

Result<bool> PasswordHasher::verify(std::string encoded_hash, std::string password) {
    return run<bool>(
        [h = std::move(encoded_hash), pw = std::move(password)] { return verify_now(h, pw); });
}

Result<bool> PasswordHasher::verify_dummy(std::string password) {
    auto result = verify(dummy_hash_, std::move(password));
    // busy and other errors pass through; a finished check is reported as false whatever the
    // password was.
    if (!result) return result;
    return false;
}

std::string PasswordHasher::hash_now(const std::string& password, const HashParams& params) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), params.opslimit,
                              params.memlimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool PasswordHasher::verify_now(const std::string& encoded_hash, const std::string& password) {
    return crypto_pwhash_str_verify(encoded_hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace velmora::auth
