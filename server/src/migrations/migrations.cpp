/*
 * Applies numbered SQL migration files and named seed files to the database, each file once.
 * Migrations must be named NNNN_name.sql and carry a SHA-256 checksum; an applied file whose
 * content later changes stops the run. migrate and seed both take an advisory lock, create the
 * bookkeeping tables and run each pending file with its record row in one transaction. Migrations
 * run in version order and seeds in file-name order.
 */
#include "migrations/migrations.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "db/transaction.hpp"

namespace velmora::migrations {
namespace fs = std::filesystem;
namespace {

// Every statement is idempotent, so each migrate or seed run can execute this script.
constexpr const char* kBookkeeping = R"sql(
create schema if not exists velmora;
revoke all on schema velmora from public;
create table if not exists velmora.migrations (
  version integer primary key,
  name text not null,
  checksum text not null,
  applied_at timestamptz not null default now()
);
create table if not exists velmora.seeds (
  name text primary key,
  checksum text not null,
  applied_at timestamptz not null default now()
);
)sql";

// Several servers may start against one database: one migrates, the others wait.
constexpr const char* kLock = "select pg_advisory_lock(727274001)";
// Releases the session lock taken by kLock. LockGuard runs it on every return path.
constexpr const char* kUnlock = "select pg_advisory_unlock(727274001)";

// Reads in binary mode so the bytes, and therefore the checksum, match the file exactly.
Result<std::string> read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error{"migration", "cannot read " + file.string()};
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

// Prefixes the file or step name and keeps the original error code.
Error failed(const std::string& name, const Error& e) {
    Error out = e;
    out.message = name + ": " + e.message;
    return out;
}

// Runs one file in its own transaction and records it.
Result<void> apply_one(db::Connection& conn, const std::string& name, const std::string& sql,
                       const std::string& record_sql, const db::Params& record_params) {
    // The SQL and its record row are committed together. A failing file therefore leaves no record
    // and is attempted again on the next run.
    auto tx = db::Transaction::begin_as_owner(conn);
    if (!tx) return failed(name, tx.error());
    if (auto r = conn.exec_script(sql); !r) return failed(name, r.error());
    if (auto r = conn.exec(record_sql, record_params); !r) return failed(name, r.error());
    if (auto c = tx->commit(); !c) return failed(name, c.error());
    return {};
}

struct LockGuard {
    db::Connection& conn;
    // The result is ignored, since a destructor has nowhere to report it.
    ~LockGuard() { (void)conn.exec(kUnlock); }
};

}  // namespace

// Gives lowercase hex, two characters per byte: 64 characters for SHA-256.
std::string sha256_hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

Result<std::vector<File>> discover(const fs::path& dir) {
    std::vector<File> files;
    std::error_code ec;
    // A missing directory means there are no migrations, not an error.
    if (!fs::exists(dir, ec)) return files;
    // Exactly four digits, an underscore, then letters, digits, '_' or '-'.
    static const std::regex pattern(R"(^(\d{4})_[A-Za-z0-9_\-]+\.sql$)");
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file()) continue;
        auto name = entry.path().filename().string();
        // Files with other extensions are skipped, but a .sql file with the wrong name stops
        // discovery.
        if (entry.path().extension() != ".sql") continue;
        std::smatch m;
        if (!std::regex_match(name, m, pattern))
            return Error{"migration", name + ": migration files are named NNNN_name.sql"};
        auto sql = read_all(entry.path());
        if (!sql) return sql.error();
        // The version is numeric, so "0007" becomes 7.
        files.push_back(File{std::stoi(m[1].str()), name, *sql, sha256_hex(*sql)});
    }
    // Reports an error from the directory iteration itself, which ended the loop early.
    if (ec) return Error{"migration", "cannot list " + dir.string() + ": " + ec.message()};
    // Sorts by version and then by name, so equal versions sit next to each other for the check
    // below.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
        return a.version != b.version ? a.version < b.version : a.name < b.name;
    });
    // For example, 0003_a.sql and 0003_b.sql are refused as sharing the number 3.
    for (std::size_t i = 1; i < files.size(); ++i)
        if (files[i].version == files[i - 1].version)
            return Error{"migration", files[i - 1].name + " and " + files[i].name +
                                          " share the number " + std::to_string(files[i].version)};
    return files;
}

Result<std::vector<const File*>> pending(const std::vector<File>& files,
                                         const std::vector<Applied>& applied) {
    std::map<int, const Applied*> recorded;
    for (const auto& a : applied) recorded[a.version] = &a;
    std::vector<const File*> out;
    for (const auto& f : files) {
        auto it = recorded.find(f.version);
        if (it == recorded.end()) {
            out.push_back(&f);
            continue;
        }
        // An applied version whose checksum differs stops everything. Recorded versions with no
        // file on disk are not checked at all.
        if (it->second->checksum != f.checksum)
            return Error{"migration",
                         f.name + ": the file changed after it was applied (as " +
                             it->second->name +
                             "); add a new migration instead of editing an applied one"};
    }
    return out;
}

Result<std::vector<std::string>> migrate(db::Connection& conn, const std::vector<File>& files) {
    // The lock is taken before the tables are created, so concurrent servers do not race on the
    // bookkeeping either.
    if (auto r = conn.exec(kLock); !r) return failed("migration lock", r.error());
    LockGuard unlock{conn};
    if (auto r = conn.exec_script(kBookkeeping); !r)
        return failed("migration bookkeeping", r.error());
    auto rows =
        conn.exec("select version, name, checksum from velmora.migrations order by version");
    if (!rows) return failed("velmora.migrations", rows.error());
    std::vector<Applied> applied;
    for (int i = 0; i < rows->rows(); ++i)
        applied.push_back({std::stoi(std::string(rows->get(i, 0))), std::string(rows->get(i, 1)),
                           std::string(rows->get(i, 2))});
    auto todo = pending(files, applied);
    if (!todo) return todo.error();
    std::vector<std::string> names;
    // Stops at the first failure. Files already applied stay committed and are skipped next time.
    for (const File* f : *todo) {
        auto ok = apply_one(
            conn, f->name, f->sql,
            "insert into velmora.migrations (version, name, checksum) values ($1::int, $2, $3)",
            {std::to_string(f->version), f->name, f->checksum});
        if (!ok) return ok.error();
        names.push_back(f->name);
    }
    return names;
}

Result<std::vector<std::string>> seed(db::Connection& conn, const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // Like migrations, a missing seed directory yields an empty list.
    if (!fs::exists(dir, ec)) return names;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".sql")
            files.push_back(entry.path());
    // Paths share one directory, so this sorts by file name.
    std::sort(files.begin(), files.end());
    if (auto r = conn.exec(kLock); !r) return failed("seed lock", r.error());
    LockGuard unlock{conn};
    if (auto r = conn.exec_script(kBookkeeping); !r) return failed("seed bookkeeping", r.error());
    for (const auto& file : files) {
        auto name = file.filename().string();
        auto done = conn.exec("select 1 from velmora.seeds where name = $1", {name});
        if (!done) return failed(name, done.error());
        // A seed is matched by name only: once recorded, it is skipped even if its content has
        // since changed.
        if (done->rows() > 0) continue;
        auto sql = read_all(file);
        if (!sql) return sql.error();
        auto ok = apply_one(conn, name, *sql,
                            "insert into velmora.seeds (name, checksum) values ($1, $2)",
                            {name, sha256_hex(*sql)});
        if (!ok) return ok.error();
        names.push_back(name);
    }
    return names;
}

}  // namespace velmora::migrations
