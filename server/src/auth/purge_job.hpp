#pragma once
// The hourly job that deletes sign-in records nobody can use any more (auth.purge_expired()):
// used or expired links, codes, nonces, authorization codes, old second-step challenges and
// sessions that can no longer be resumed. Each run queues the next; auth.schedule_purge() keeps
// it to one waiting run however many server instances start or run it.
#include <chrono>

#include "db/pool.hpp"
#include "jobs/worker_pool.hpp"

namespace velmora::auth {

inline constexpr const char* kPurgeJobKind = "auth.purge";
inline constexpr std::chrono::hours kPurgeInterval{1};

// Adds the auth.purge handler to the workers' registry.
void register_purge_job(jobs::JobRegistry& registry);

// Queues a purge to run now unless one is already queued or running. Called at start.
Result<void> schedule_first_purge(db::Pool& pool);

}  // namespace velmora::auth
