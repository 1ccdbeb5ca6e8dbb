/*
 * Creates and restores whole-server backups: one tar holding a manifest, the PostgreSQL roles and
 * dump, the storage files and, on request, the secrets file. create_backup works in a scratch
 * folder beside the target: it dumps roles with pg_dumpall, opens a repeatable-read transaction
 * and exports its snapshot, links the storage tree, runs pg_dump on that snapshot, links files
 * that arrived meanwhile, then writes the archive under a temporary name and renames it.
 * restore_backup fills only an empty data directory: it unpacks into a staging folder, checks the
 * manifest, puts keys and storage in place, starts the embedded cluster, creates the roles and
 * runs pg_restore. If restore fails, it removes what it wrote.
 */
#include "backup/backup.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "backup/archive.hpp"
#include "db/connection.hpp"
#include "db/error_class.hpp"
#include "pg_embedded/cluster.hpp"
#include "pg_embedded/process.hpp"

namespace velmora::backup {
namespace fs = std::filesystem;
namespace {

// Entry names inside the archive; the manifest is written first and restore requires it to be the
// first entry.
constexpr const char* kManifest = "velmora-backup.json";
constexpr const char* kRoles = "database/roles.sql";
constexpr const char* kDump = "database/database.pgdump";
constexpr const char* kSecrets = "secrets.env";
constexpr std::string_view kStorage = "storage/";
constexpr const char* kFormat = "velmora-backup";
// Restore refuses any manifest whose version differs from this one.
constexpr int kFormatVersion = 1;
// Folders of the storage snapshot (beside the storage folder) and temporary upload files.
constexpr std::string_view kSnapshotPrefix = ".velmora-backup-";
constexpr std::string_view kUploadPrefix = ".upload-";

Error fail(std::string message) {
    return Error{"backup", std::move(message)};
}

// Removes a file or folder tree when it goes out of scope, unless released.
class Cleanup {
  public:
    Cleanup() = default;
    explicit Cleanup(fs::path p) : path_(std::move(p)) {}
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;
    // Removal errors are ignored, since a destructor has no way to report them.
    ~Cleanup() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    void reset(fs::path p) { path_ = std::move(p); }
    void release() { path_.clear(); }

  private:
    fs::path path_;
};

// mkdtemp replaces the six X's and creates the folder with mode 0700, so the prefix ends up as the
// start of the folder's name.
Result<fs::path> make_temp_dir(const fs::path& prefix) {
    std::string tmpl = prefix.string() + "XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        return fail("cannot create a temporary folder beside " + prefix.parent_path().string() +
                    ": " + std::strerror(errno));
    return fs::path(tmpl);
}

// With 20 lines in the log and `lines` 12, the loop starts at index 8 and returns the last 12
// lines, each on its own indented line; a missing file gives an empty string.
std::string tail(const fs::path& file, std::size_t lines) {
    std::ifstream in(file);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::string out;
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
        out += "\n  " + all[i];
    return out;
}

// UTC to the second in ISO 8601 form with a trailing Z.
std::string utc_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

Result<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("cannot read " + file.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Syncing the folder itself makes a rename inside it durable, not just the renamed file's
// contents.
Result<void> sync_dir(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open " + dir.string() + ": " + std::strerror(errno));
    int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) return fail("cannot sync " + dir.string() + ": " + std::strerror(errno));
    return {};
}

// libpq's connection parameters as PG* environment variables for pg_dump, pg_dumpall and
// pg_restore, so that a password in VELMORA_DATABASE_URL never shows on a command line.
struct Target {
    pg_embedded::Environment env;
    std::string dbname;
};

// Only options with a non-empty value are kept: each one that libpq maps to an environment
// variable (host to PGHOST, for example) goes into env, and dbname is also kept apart for the
// tools' database arguments.
Result<Target> target_of(const std::string& conninfo) {
    char* err = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &err);
    if (!options) {
        // A parse failure without a message still gets a reason, and trailing newlines are
        // stripped so the text stays on one line.
        std::string why = err ? err : "not a connection string";
        if (err) PQfreemem(err);
        while (!why.empty() && why.back() == '\n') why.pop_back();
        return fail("cannot read the database address: " + why);
    }
    Target t;
    for (auto* o = options; o->keyword; ++o) {
        if (!o->val || !*o->val) continue;
        if (std::string_view(o->keyword) == "dbname") t.dbname = o->val;
        if (o->envvar) t.env.emplace_back(o->envvar, o->val);
    }
    PQconninfoFree(options);
    return t;
}

// Runs a PostgreSQL client program; its output goes to `log`, whose end is quoted on failure.
Result<void> run_tool(const std::vector<std::string>& argv, const Target& target,
                      const fs::path& log) {
    auto rc = pg_embedded::run(argv, std::nullopt, log, target.env);
    if (!rc) return rc.error();
    // A non-zero exit is reported with the program's file name, its status and the last 12 lines
    // of the log.
    if (*rc != 0)
        return fail(fs::path(argv[0]).filename().string() + " failed (exit status " +
                    std::to_string(*rc) + "):" + tail(log, 12));
    return {};
}

// Upload temporaries are recognised by their name at any depth of the tree.
bool is_upload_temp(const fs::path& name) {
    return name.filename().string().starts_with(kUploadPrefix);
}

// Adds to `snapshot` every file below `source` that is not there yet: a hard link where the
// file system allows (instant, and the bytes stay even if the file is deleted meanwhile), a
// copy elsewhere. Files that vanish while we look are skipped; temporary upload files and
// our own snapshot folders are never taken.
Result<void> link_tree(const fs::path& source, const fs::path& snapshot, const fs::path& rel,
                       const std::function<bool()>& cancelled) {
    std::error_code ec;
    fs::directory_iterator it(source / rel, ec);
    if (ec) {
        // A missing source, such as a storage folder that was never created, counts as empty.
        if (ec == std::errc::no_such_file_or_directory) return {};
        return fail("cannot read " + (source / rel).string() + ": " + ec.message());
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail("cannot read " + (source / rel).string() + ": " + ec.message());
        if (cancelled()) return fail("cancelled");
        const fs::path name = it->path().filename();
        const fs::path child = rel / name;
        // Snapshot folders are skipped only at the top level, where create_backup makes them, so a
        // snapshot never takes in itself.
        if (rel.empty() && name.string().starts_with(kSnapshotPrefix)) continue;
        // symlink_status does not follow links, so a symbolic link is neither a folder nor a
        // regular file and is skipped below.
        auto st = it->symlink_status(ec);
        if (ec) continue;  // vanished
        if (fs::is_directory(st)) {
            fs::create_directories(snapshot / child, ec);
            if (ec)
                return fail("cannot create " + (snapshot / child).string() + ": " + ec.message());
            if (auto ok = link_tree(source, snapshot, child, cancelled); !ok) return ok;
            continue;
        }
        if (!fs::is_regular_file(st) || is_upload_temp(name)) continue;
        const fs::path to = snapshot / child;
        // A file already in the snapshot is kept, which makes a second pass add only the files
        // that are new.
        if (fs::exists(fs::symlink_status(to, ec))) continue;
        fs::create_directories(to.parent_path(), ec);
        fs::create_hard_link(it->path(), to, ec);
        // A hard link fails across file systems, and the file is then copied; "no such file" from
        // either step means the file was deleted meanwhile and it is skipped.
        if (!ec || ec == std::errc::no_such_file_or_directory) continue;
        fs::copy_file(it->path(), to, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            return fail("cannot copy " + it->path().string() + ": " + ec.message());
    }
    return {};
}

// Regular files below `dir`, as '/'-separated relative names in a stable order.
Result<std::vector<std::string>> files_below(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return out;
    // A reading error ends the walk and is reported after the loop.
    for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec))
            out.push_back(it->path().lexically_relative(dir).generic_string());
    }
    if (ec) return fail("cannot read " + dir.string() + ": " + ec.message());
    // Sorting fixes the order of the storage entries in the archive regardless of directory
    // listing order.
    std::sort(out.begin(), out.end());
    return out;
}

fs::path storage_dir_of(const config::Settings& settings) {
    const std::string* d = settings.get("VELMORA_STORAGE_DIR");
    // A relative VELMORA_STORAGE_DIR is resolved against the current folder; without the setting,
    // storage lives inside the data directory.
    return d ? fs::absolute(*d).lexically_normal() : settings.data_dir / "storage";
}

// With outer "/d": "/d/storage" gives "storage" and is inside; "/s" gives "../s" and is outside;
// "/d" itself gives "." and counts as inside.
bool is_inside(const fs::path& inner, const fs::path& outer) {
    auto rel = inner.lexically_relative(outer);
    return !rel.empty() && *rel.begin() != "..";
}

// pg_dumpall's role script, statement by statement. The restored cluster already has its
// superuser, whose CREATE ROLE fails as a duplicate and is skipped; psql meta-commands
// (lines starting with a backslash) are not SQL and are skipped too.
Result<void> apply_roles(db::Connection& conn, const std::string& script) {
    std::istringstream in(script);
    std::string statement;
    // Lines are gathered until one ends in ';' before trailing blanks: "CREATE ROLE x;" runs
    // alone, while a statement spread over lines runs once its last line is read. Blank, "--" and
    // backslash lines are skipped only between statements.
    for (std::string line; std::getline(in, line);) {
        if (statement.empty() && (line.empty() || line.starts_with("--") || line.starts_with("\\")))
            continue;
        statement += line + "\n";
        auto end = line.find_last_not_of(" \t\r");
        if (end == std::string::npos || line[end] != ';') continue;
        auto r = conn.exec(statement);
        // Only a duplicate from a CREATE ROLE statement is tolerated; the ALTER ROLE that follows
        // for the same role still runs.
        if (!r && !(db::classify(r.error()) == db::ErrorClass::duplicate_object &&
                    statement.starts_with("CREATE ROLE ")))
            return fail("the backup's roles could not be created: " + r.error().message +
                        " (in: " + statement.substr(0, statement.size() - 1) + ")");
        statement.clear();
    }
    return {};
}

// rename works within one file system; across file systems the tree is copied and the source stays
// where it was.
Result<void> move_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    fs::rename(from, to, ec);
    if (!ec) return {};
    if (ec != std::errc::cross_device_link)
        return fail("cannot move " + from.string() + " to " + to.string() + ": " + ec.message());
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec)
        return fail("cannot copy " + from.string() + " to " + to.string() + ": " + ec.message());
    return {};
}

}  // namespace

Result<BackupReport> create_backup(const config::Settings& settings, const BackupOptions& options) {
    const fs::path file = fs::absolute(options.file).lexically_normal();
    const fs::path dir = file.parent_path();
    std::error_code ec;
    // The target must name a file in an existing folder; a file already at that name is replaced
    // only by the final rename.
    if (file.filename().empty() || fs::is_directory(file, ec))
        return fail("the backup needs a file name, not a folder: " + options.file.string());
    if (!fs::is_directory(dir, ec)) return fail("no such folder: " + dir.string());
    const fs::path secrets_file = settings.data_dir / kSecrets;
    // Keys that come from settings rather than the secrets file cannot be included, so --secrets
    // without the file is refused up front.
    if (options.include_secrets && !fs::exists(secrets_file, ec))
        return fail("--secrets: there is no " + secrets_file.string() +
                    " (keys given as settings are not part of the data directory)");

    // The database: the running embedded cluster (started for the backup when it is not
    // running), or VELMORA_DATABASE_URL.
    std::unique_ptr<pg_embedded::Cluster> cluster;
    std::string conninfo = settings.database_url;
    // An empty database address means the embedded cluster, which must already have been
    // initialised in the data directory.
    if (conninfo.empty()) {
        if (!fs::exists(settings.data_dir / "postgres" / "PG_VERSION", ec))
            return fail("there is no database in " + settings.data_dir.string() +
                        " (start the server once, or set --data-dir)");
        auto c = pg_embedded::Cluster::open_existing(settings.data_dir, settings.pg_bin_dir);
        if (!c) return c.error();
        cluster = std::move(c.value());
        conninfo = cluster->conninfo("postgres");
    }
    auto target = target_of(conninfo);
    if (!target) return target.error();

    // The scratch folder sits beside the target file and Cleanup removes it on every exit, success
    // included.
    auto scratch_dir = make_temp_dir(dir / ("." + file.filename().string() + ".tmp-"));
    if (!scratch_dir) return scratch_dir.error();
    Cleanup scratch(*scratch_dir);
    const fs::path log = *scratch_dir / "tools.log";
    const fs::path bin = settings.pg_bin_dir;
    const fs::path roles_file = *scratch_dir / "roles.sql",
                   dump_file = *scratch_dir / "database.pgdump";

    // Roles are dumped without passwords, and --no-password keeps every tool from prompting.
    std::vector<std::string> dumpall = {(bin / "pg_dumpall").string(), "--roles-only",
                                        "--no-role-passwords", "--no-password",
                                        "--file=" + roles_file.string()};
    if (!target->dbname.empty()) dumpall.push_back("--database=" + target->dbname);
    if (auto ok = run_tool(dumpall, *target, log); !ok) return ok.error();
    if (options.cancelled()) return fail("cancelled");

    // One snapshot for the whole dump, exported so that the files are taken right after it.
    auto snapshot_conn = db::Connection::open(conninfo);
    if (!snapshot_conn) return fail(snapshot_conn.error().message);
    auto& conn = **snapshot_conn;
    // The transaction stays open until pg_dump has finished: an exported snapshot is usable only
    // while the transaction that exported it is open.
    if (auto ok = conn.exec("begin isolation level repeatable read read only"); !ok)
        return fail(ok.error().message);
    auto exported = conn.exec("select pg_export_snapshot(), current_setting('server_version')");
    if (!exported) return fail("cannot take a database snapshot: " + exported.error().message);
    const std::string snapshot_id(exported->get(0, 0)), pg_version(exported->get(0, 1));

    const fs::path storage_dir = storage_dir_of(settings);
    fs::path files_dir = *scratch_dir / "storage";
    Cleanup files_cleanup;
    // When the storage folder exists, the snapshot folder is made inside it so that hard links
    // stay on one file system; if that fails, files_dir stays in the scratch folder, where
    // link_tree still tries links and copies whatever cannot be linked.
    if (fs::is_directory(storage_dir, ec)) {
        // Inside the storage folder (skipped by every backup), so that hard links work.
        auto beside = make_temp_dir(storage_dir / std::string(kSnapshotPrefix));
        if (beside) {
            files_dir = *beside;
            files_cleanup.reset(files_dir);
        } else {
            spdlog::warn("backup: {}; copying the files instead of linking them",
                         beside.error().message);
        }
    }
    // A failure here is not checked; link_tree reports it when it cannot create what it needs.
    fs::create_directories(files_dir, ec);
    if (auto ok = link_tree(storage_dir, files_dir, {}, options.cancelled); !ok) return ok.error();

    if (auto ok =
            run_tool({(bin / "pg_dump").string(), "--format=custom", "--snapshot=" + snapshot_id,
                      "--no-password", "--file=" + dump_file.string()},
                     *target, log);
        !ok)
        return ok.error();
    (void)conn.exec("commit");
    // The commit above ends the snapshot transaction and its result is ignored, since the dump has
    // already been written.
    snapshot_conn->reset();
    cluster.reset();  // stops the cluster when the backup started it
    if (options.cancelled()) return fail("cancelled");
    // Files published after the snapshot (an upload writes its file just after its row).
    if (auto ok = link_tree(storage_dir, files_dir, {}, options.cancelled); !ok) return ok.error();
    auto names = files_below(files_dir);
    if (!names) return names.error();

    BackupReport report;
    report.file = file;
    report.secrets = options.include_secrets;
    // Sizes for the report and manifest come from the files in the scratch and snapshot folders.
    report.database_bytes = fs::file_size(dump_file, ec);
    for (const auto& n : *names) report.file_bytes += fs::file_size(files_dir / n, ec);
    report.files = names->size();

    nlohmann::json manifest = {
        {"format", kFormat},
        {"version", kFormatVersion},
        {"created_at", utc_now()},
        {"server_version", options.server_version},
        {"database",
         {{"source", settings.database_url.empty() ? "embedded" : "external"},
          {"postgres_version", pg_version},
          {"roles", kRoles},
          {"dump", kDump},
          {"bytes", report.database_bytes}}},
        {"storage", {{"files", report.files}, {"bytes", report.file_bytes}}},
        {"secrets", options.include_secrets},
    };

    // Written under a temporary name and renamed when complete: a failed or interrupted
    // backup never leaves a file that looks like a backup.
    std::string partial = (dir / ("." + file.filename().string() + ".partial-XXXXXX")).string();
    // mkostemp creates a new file with a unique name, so two backups to the same target never
    // share a partial file.
    int fd = ::mkostemp(partial.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("cannot create a file in " + dir.string() + ": " + std::strerror(errno));
    // Destructors run in reverse order: close_fd closes the descriptor before partial_cleanup
    // deletes the file, and after the rename release keeps the file.
    Cleanup partial_cleanup{fs::path(partial)};
    struct CloseFd {
        int fd;
        ~CloseFd() { ::close(fd); }
    } close_fd{fd};
    ::fchmod(fd, 0600);
    {
        // The writer is destroyed at the end of this block, before the fsync; after finish that
        // only frees the handle. The manifest goes in first because restore requires it as the
        // first entry.
        auto writer = ArchiveWriter::open(fd);
        if (!writer) return writer.error();
        auto& w = **writer;
        if (auto ok = w.add_bytes(kManifest, manifest.dump(2) + "\n"); !ok) return ok.error();
        if (auto ok = w.add_file(kRoles, roles_file); !ok) return ok.error();
        if (auto ok = w.add_file(kDump, dump_file); !ok) return ok.error();
        for (const auto& n : *names) {
            if (options.cancelled()) return fail("cancelled");
            if (auto ok = w.add_file(std::string(kStorage) + n, files_dir / n); !ok)
                return ok.error();
        }
        if (options.include_secrets)
            if (auto ok = w.add_file(kSecrets, secrets_file); !ok) return ok.error();
        if (auto ok = w.finish(); !ok) return ok.error();
    }
    // The data reaches disk before the rename, so after a crash the final name never points to a
    // half-written file.
    if (::fsync(fd) != 0) return fail("cannot write " + partial + ": " + std::strerror(errno));
    if (::rename(partial.c_str(), file.c_str()) != 0)
        return fail("cannot rename " + partial + " to " + file.string() + ": " +
                    std::strerror(errno));
    partial_cleanup.release();
    // A failed folder sync only warns: the backup is already complete under its name.
    if (auto ok = sync_dir(dir); !ok) spdlog::warn("backup: {}", ok.error().message);
    return report;
}

Result<RestoreReport> restore_backup(const config::Settings& settings, const fs::path& file,
                                     const std::function<bool()>& cancelled) {
    // Restore fills only the embedded database, so an external database address is refused before
    // anything is touched.
    if (!settings.database_url.empty())
        return fail(
            "restore fills the embedded database of a new data directory; unset "
            "VELMORA_DATABASE_URL "
            "(to load a backup into another PostgreSQL, unpack it with tar and give "
            "database/database.pgdump to pg_restore)");
    const fs::path source = fs::absolute(file).lexically_normal();
    std::error_code ec;
    if (!fs::is_regular_file(source, ec))
        return fail("cannot read " + source.string() + ": no such file");

    const fs::path data_dir = settings.data_dir;
    const fs::path storage_dir = storage_dir_of(settings);
    // When storage lives outside the data directory, that folder is checked for emptiness and
    // cleaned on failure on its own.
    const bool storage_outside = !is_inside(storage_dir, data_dir);
    auto refuse_unless_empty = [&](const fs::path& d, const char* what) -> Result<void> {
        if (!fs::exists(d, ec)) return {};
        if (!fs::is_directory(d, ec))
            return fail(std::string(what) + " " + d.string() + " is not a folder");
        if (!fs::is_empty(d, ec))
            return fail(
                std::string(what) + " " + d.string() +
                " is not empty. restore only fills an empty data directory, so that nothing is "
                "overwritten: choose a new --data-dir, or move the old one away first.");
        return {};
    };
    if (auto ok = refuse_unless_empty(data_dir, "the data directory"); !ok) return ok.error();
    if (storage_outside)
        if (auto ok = refuse_unless_empty(storage_dir, "the storage folder (VELMORA_STORAGE_DIR)");
            !ok)
            return ok.error();

    // Whatever this restore writes is removed again when it fails.
    const bool made_data_dir = !fs::exists(data_dir, ec);
    // made_data_dir, taken just before this, tells Undo whether to remove the data directory
    // itself or only its contents; the mode 0700 is set only on a folder made here.
    fs::create_directories(data_dir, ec);
    if (ec) return fail("cannot create " + data_dir.string() + ": " + ec.message());
    if (made_data_dir) ::chmod(data_dir.c_str(), 0700);
    const bool made_storage_dir = storage_outside && !fs::exists(storage_dir, ec);
    // Runs on every early return until `done` is set at the very end; a folder that existed before
    // is emptied, not removed.
    struct Undo {
        fs::path data_dir, storage_dir;
        bool made_data_dir, made_storage_dir, storage_outside, done = false;
        ~Undo() {
            if (done) return;
            std::error_code e;
            if (made_data_dir) {
                fs::remove_all(data_dir, e);
            } else {
                for (const auto& entry : fs::directory_iterator(data_dir, e))
                    fs::remove_all(entry.path(), e);
            }
            if (storage_outside) {
                if (made_storage_dir)
                    fs::remove_all(storage_dir, e);
                else
                    for (const auto& entry : fs::directory_iterator(storage_dir, e))
                        fs::remove_all(entry.path(), e);
            }
        }
    } undo{data_dir, storage_dir, made_data_dir, made_storage_dir, storage_outside};

    // Staging lives inside the data directory, so moving the secrets file stays on one file
    // system; Cleanup removes staging on every exit.
    auto staging_dir = make_temp_dir(data_dir / ".restore-");
    if (!staging_dir) return staging_dir.error();
    Cleanup staging(*staging_dir);
    // The bare "database" and "storage" names let their folder entries through once extract has
    // stripped the trailing slash; a file under storage needs a non-empty name after "storage/".
    auto accept = [](std::string_view name) {
        return name == kManifest || name == kRoles || name == kDump || name == kSecrets ||
               name == "database" || name == "storage" ||
               (name.starts_with(kStorage) && name.size() > kStorage.size());
    };
    // The manifest must be the archive's first entry.
    auto entries = extract(source, *staging_dir, accept, kManifest);
    if (!entries) return entries.error();

    auto manifest_text = read_file(*staging_dir / kManifest);
    if (!manifest_text) return manifest_text.error();
    // Parsing without exceptions turns broken JSON into a discarded value, which is not an object
    // and so gets the same "not a backup" error.
    auto manifest = nlohmann::json::parse(*manifest_text, nullptr, false);
    if (!manifest.is_object() || manifest.value("format", "") != kFormat)
        return fail(source.string() + " is not a velmora-server backup");
    // A manifest without a version reads as 0 and is refused like any other version.
    if (manifest.value("version", 0) != kFormatVersion)
        return fail(source.string() + " is a backup of format version " +
                    std::to_string(manifest.value("version", 0)) +
                    ", which this server does not read (it reads version " +
                    std::to_string(kFormatVersion) + ")");
    // Roles and dump are required; storage files and secrets are optional.
    for (const char* needed : {kRoles, kDump})
        if (!fs::exists(*staging_dir / needed, ec))
            return fail(source.string() + " holds no " + needed);

    RestoreReport report;
    report.created_at = manifest.value("created_at", "");
    // extract reports only regular files, so folders are not counted.
    for (const auto& e : *entries) {
        if (!e.name.starts_with(kStorage)) continue;
        ++report.files;
        report.file_bytes += e.size;
    }
    if (fs::exists(*staging_dir / kSecrets, ec)) {
        const fs::path to = data_dir / kSecrets;
        fs::rename(*staging_dir / kSecrets, to, ec);
        if (ec) return fail("cannot put the keys in place: " + ec.message());
        ::chmod(to.c_str(), 0600);
        report.secrets = true;
    }
    if (fs::exists(*staging_dir / "storage", ec))
        if (auto ok = move_tree(*staging_dir / "storage", storage_dir); !ok) return ok.error();

    if (cancelled()) return fail("cancelled");
    // The roles and dump are loaded only after the keys and storage files are in place.
    auto cluster = pg_embedded::Cluster::start(data_dir, settings.pg_bin_dir);
    if (!cluster) return cluster.error();
    const std::string conninfo = (*cluster)->conninfo("postgres");
    {
        auto conn = db::Connection::open(conninfo);
        if (!conn) return fail(conn.error().message);
        auto roles = read_file(*staging_dir / kRoles);
        if (!roles) return roles.error();
        // Roles are created before pg_restore, so the dump's owners and grants name roles that
        // exist.
        if (auto ok = apply_roles(**conn, *roles); !ok) return ok.error();
    }
    if (cancelled()) return fail("cancelled");
    auto target = target_of(conninfo);
    if (!target) return target.error();
    // With --single-transaction and --exit-on-error, the first failing statement rolls back the
    // whole load; the tool's log is kept in staging and its end quoted on failure.
    if (auto ok = run_tool({(settings.pg_bin_dir / "pg_restore").string(), "--exit-on-error",
                            "--single-transaction", "--no-password", "--dbname=" + target->dbname,
                            (*staging_dir / kDump).string()},
                           *target, *staging_dir / "pg_restore.log");
        !ok)
        return ok.error();
    (*cluster)->stop();
    if (cancelled()) return fail("cancelled");
    // From here Undo keeps everything restored, while staging's Cleanup still removes the staging
    // folder.
    undo.done = true;
    return report;
}

}  // namespace velmora::backup
