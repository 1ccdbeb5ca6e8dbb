#pragma once
// Database migrations: files db/migrations/NNNN_name.sql, applied in number order, each once
// and each in its own transaction, recorded with a checksum in velmora.migrations (a schema no
// API role can read). A migration whose file changed after it was applied, or that fails,
// stops start-up with its file name and PostgreSQL's message. The same bookkeeping runs the
// demo seed files (db/seed/*.sql, by file name, once each) into velmora.seeds.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "db/connection.hpp"

namespace velmora::migrations {

struct File {
    int version = 0;
    std::string name;  // file name, e.g. "0003_auth_schema.sql"
    std::string sql;
    std::string checksum;  // sha256 hex of the contents
};

struct Applied {
    int version = 0;
    std::string name;
    std::string checksum;
};

// The migration files of `dir` in order. Names must be NNNN_words.sql; two files with one
// number are an error. A missing directory means no migrations.
Result<std::vector<File>> discover(const std::filesystem::path& dir);

// Which files still have to run, given what the database has recorded. Refuses a recorded
// migration whose file changed.
Result<std::vector<const File*>> pending(const std::vector<File>& files,
                                         const std::vector<Applied>& applied);

// Applies what is pending, as the connection's user (a superuser for the embedded cluster).
// Returns the names applied.
Result<std::vector<std::string>> migrate(db::Connection& conn, const std::vector<File>& files);

// Runs the *.sql files of `dir` in name order, each once (demo data).
Result<std::vector<std::string>> seed(db::Connection& conn, const std::filesystem::path& dir);

std::string sha256_hex(std::string_view data);

}  // namespace velmora::migrations
