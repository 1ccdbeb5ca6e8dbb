#pragma once
// Running a helper program (initdb, pg_ctl) directly, without a shell: argv is passed as is.
// When this process runs as root, the child drops to `run_as` (PostgreSQL refuses root).
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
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

// Runs argv[0] with output appended to `log_file`; returns its exit status.
Result<int> run(const std::vector<std::string>& argv, const std::optional<Account>& as,
                const std::filesystem::path& log_file);

}  // namespace velmora::pg_embedded
