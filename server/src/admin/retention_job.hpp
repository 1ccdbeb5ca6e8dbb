#pragma once
// The daily retention run: every organization's message text and unused drafts older than its
// settings are cleared by private.apply_retention_everywhere() (the tables are listed in
// private.retention_rules), and what was cleared goes into each organization's activity log.
// Each run queues the next; private.schedule_retention() keeps it to one chain.
#include <chrono>

#include "db/pool.hpp"
#include "jobs/worker_pool.hpp"

namespace velmora::admin {

inline constexpr const char* kRetentionJobKind = "admin.retention";
inline constexpr std::chrono::hours kRetentionInterval{24};

void register_retention_job(jobs::JobRegistry& registry);

// Queues a run now unless one is queued or running. Called at start.
Result<void> schedule_first_retention(db::Pool& pool);

}  // namespace velmora::admin
