#include "auth/rate_limiter.hpp"

#include <algorithm>

namespace velmora::auth {

RateLimiter::RateLimiter(BucketLimit limit, std::size_t max_keys)
    : limit_(limit), max_keys_(max_keys) {}

bool RateLimiter::try_take(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = buckets_.find(key);
    if (it == buckets_.end()) {
        if (buckets_.size() >= max_keys_) prune(now);
        it = buckets_.emplace(key, Bucket{limit_.burst, now}).first;
    }
    Bucket& b = it->second;
    const double minutes = std::chrono::duration<double>(now - b.updated).count() / 60.0;
    b.tokens = std::min(limit_.burst, b.tokens + std::max(0.0, minutes) * limit_.per_minute);
    b.updated = now;
    if (b.tokens < 1.0 - 1e-9) return false;  // tolerate rounding of the refill sum
    b.tokens -= 1.0;
    return true;
}

// Buckets that have refilled completely carry no state worth keeping; dropping them bounds memory
// when many addresses pass by.
void RateLimiter::prune(Clock::time_point now) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        const double minutes =
            std::chrono::duration<double>(now - it->second.updated).count() / 60.0;
        if (it->second.tokens + minutes * limit_.per_minute >= limit_.burst)
            it = buckets_.erase(it);
        else
            ++it;
    }
    if (buckets_.size() >= max_keys_) buckets_.clear();  // under a flood, forget rather than grow
}

}  // namespace velmora::auth
