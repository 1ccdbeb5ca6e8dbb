#pragma once
// `velmora-server backup FILE` and `velmora-server restore FILE`: the database and the stored
// files in one tar file, taken while the server runs, and put back into an empty data
// directory.
//
// The archive holds, in this order:
//   velmora-backup.json         what it is: format version, when, from which server
//   database/roles.sql          the cluster's roles (pg_dumpall --roles-only, no passwords)
//   database/database.pgdump    the database (pg_dump's custom format; pg_restore reads it)
//   storage/BUCKET/NAME...      the stored files (VELMORA_STORAGE_DIR)
//   secrets.env                 the server's keys, only with --secrets
//
// Consistency: the database is dumped from one snapshot (pg_export_snapshot, then
// pg_dump --snapshot). Right after the snapshot is taken, every stored file is hard-linked
// into a private folder (copied where a link cannot be made), so a file deleted while the
// dump runs is still saved; after the dump, files published meanwhile are added too. An
// upload writes its file just after its row commits, so every row in the dump has its file;
// files uploaded during the backup may be present without a row, which is harmless (nothing
// refers to them, and an upload of the same name later replaces them).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "config/settings.hpp"

namespace velmora::backup {

struct BackupOptions {
    std::filesystem::path file;
    bool include_secrets = false;
    std::string server_version;
    std::function<bool()> cancelled = [] { return false; };  // checked between steps
};

struct BackupReport {
    std::filesystem::path file;
    std::uint64_t database_bytes = 0;
    std::uint64_t files = 0, file_bytes = 0;
    bool secrets = false;
};

Result<BackupReport> create_backup(const config::Settings& settings, const BackupOptions& options);

struct RestoreReport {
    std::string created_at;  // when the backup was taken
    std::uint64_t files = 0, file_bytes = 0;
    bool secrets = false;  // keys came from the backup
};

// Into an empty (or missing) data directory only; never with VELMORA_DATABASE_URL. On failure,
// whatever the restore had written is removed again.
Result<RestoreReport> restore_backup(
    const config::Settings& settings, const std::filesystem::path& file,
    const std::function<bool()>& cancelled = [] { return false; });

}  // namespace velmora::backup
