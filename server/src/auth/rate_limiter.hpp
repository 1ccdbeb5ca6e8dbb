#pragma once
// Token buckets keyed by a string (an IP address or an e-mail address). Each key starts full with
// `burst` tokens and regains `per_minute` tokens a minute. Thread-safe.
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora::auth {

struct BucketLimit {
    double burst = 10;
    double per_minute = 10;
};

class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter(BucketLimit limit, std::size_t max_keys = 100000);

    // Takes one token for `key`; false when the bucket is empty.
    bool try_take(const std::string& key, Clock::time_point now = Clock::now());

  private:
    struct Bucket {
        double tokens;
        Clock::time_point updated;
    };
    void prune(Clock::time_point now);

    BucketLimit limit_;
    std::size_t max_keys_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace velmora::auth
