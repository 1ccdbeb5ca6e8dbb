#pragma once
// Running a helper program (initdb, pg_ctl) directly, without a shell: argv is passed as is.
// When this process runs as root, the child drops to `run_as` (PostgreSQL refuses root).
#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace velmora::pg_embedded {

struct Account {
    uid_t uid;
    gid_t gid;
    std::string name;
};

// The account PostgreSQL's programs run under: ourselves, or `postgres` when we are root.
Result<std::optional<Account>> service_account();

// NAME=value pairs for a child's environment.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs argv[0] with output appended to `log_file`; returns its exit status. The child gets our
// environment; with `env` given, our PG* variables are left out and `env` is added instead
// (libpq's programs then reach exactly the database that `env` names).
Result<int> run(const std::vector<std::string>& argv, const std::optional<Account>& as,
                const std::filesystem::path& log_file, const Environment& env = {});

}  // namespace velmora::pg_embedded
