#include "pg_embedded/cluster.hpp"

#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace velmora::pg_embedded {
namespace fs = std::filesystem;
namespace {

std::string tail(const fs::path& file, std::size_t lines) {
    std::ifstream in(file);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::string out;
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
        out += "\n  " + all[i];
    return out;
}

Result<void> make_owned_dir(const fs::path& dir, mode_t mode, const std::optional<Account>& owner) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error{"embedded", "cannot create " + dir.string() + ": " + ec.message()};
    if (owner && ::chown(dir.c_str(), owner->uid, owner->gid) != 0)
        return Error{"embedded", "cannot give " + dir.string() + " to the postgres account"};
    ::chmod(dir.c_str(), mode);
    return {};
}

// The cluster's account must be able to reach its directories through every parent.
Result<void> check_traversable(const fs::path& dir) {
    for (fs::path p = dir; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0)
            return Error{"embedded",
                         "the postgres account cannot enter " + p.string() +
                             " (needs o+x); choose another VELMORA_DATA_DIR or chmod o+x it"};
    }
    return {};
}

std::string sql_quote(std::string_view v) {
    std::string out = "'";
    for (char c : v) {
        if (c == '\'')
            out += "''";
        else
            out.push_back(c);
    }
    return out + "'";
}

}  // namespace

std::string conninfo_quote(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

Result<std::unique_ptr<Cluster>> Cluster::locate(const fs::path& data_dir,
                                                 const fs::path& bin_dir) {
    std::unique_ptr<Cluster> c(new Cluster());
    c->data_dir_ = data_dir;
    c->cluster_dir_ = data_dir / "postgres";
    c->socket_dir_ = data_dir / "run";
    c->log_file_ = data_dir / "run" / "postgresql.log";
    c->bin_dir_ = bin_dir;
    auto account = service_account();
    if (!account) return account.error();
    c->account_ = *account;
    return c;
}

Result<std::unique_ptr<Cluster>> Cluster::open_existing(const fs::path& data_dir,
                                                        const fs::path& bin_dir) {
    if (!fs::exists(data_dir / "postgres" / "PG_VERSION"))
        return Error{"embedded", "there is no embedded database in " + data_dir.string()};
    auto located = locate(data_dir, bin_dir);
    if (!located) return located.error();
    auto& c = *located;
    auto status = run({(bin_dir / "pg_ctl").string(), "status", "-D", c->cluster_dir_.string()},
                      c->account_, c->log_file_);
    if (status && *status == 0) return std::move(c);  // the server's: left as it is
    return start(data_dir, bin_dir);
}

Result<void> Cluster::pg_ctl_start() {
    // pg_ctl leaves the postmaster behind when it exits: it is then ours rather than PID 1's,
    // so that its end is noticed and collected at once (see reap_children).
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // A read that answers a whole roster builds megabytes of JSON in its connection. glibc
    // gives each block that large a fresh mapping and unmaps it when freed, so every such
    // read faulted all of it in again: a third of the read's time on a virtual machine.
    // Blocks up to 8 MB now come from the heap, and a connection keeps up to 32 MB of freed
    // memory for its next read.
    const Environment memory = {{"MALLOC_MMAP_THRESHOLD_", "8388608"},
                                {"MALLOC_TRIM_THRESHOLD_", "33554432"}};
    auto rc = run({(bin_dir_ / "pg_ctl").string(), "start", "-w", "-t", "60", "-D",
                   cluster_dir_.string(), "-l", log_file_.string()},
                  account_, log_file_, memory);
    if (!rc) return rc.error();
    if (*rc != 0)
        return Error{"embedded", "the embedded database did not start:" + tail(log_file_, 15)};
    return {};
}

bool Cluster::postmaster_alive() const {
    std::ifstream pid_file(cluster_dir_ / "postmaster.pid");
    long pid = 0;
    if (!(pid_file >> pid) || pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
    // "PID (COMMAND) STATE ...": the state follows the last parenthesis.
    auto close = line.rfind(')');
    char state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
    return state != 'Z' && state != 'X';
}

void Cluster::reap_children() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

Result<void> Cluster::restart() {
    return pg_ctl_start();
}

Result<std::unique_ptr<Cluster>> Cluster::start(const fs::path& data_dir, const fs::path& bin_dir) {
    auto located = locate(data_dir, bin_dir);
    if (!located) return located.error();
    std::unique_ptr<Cluster> c = std::move(located.value());

    if ((c->socket_dir_ / ".s.PGSQL.5432").string().size() >= 100)
        return Error{"embedded",
                     "the data directory path is too long for a Unix socket: " + data_dir.string()};
    if (c->account_) {
        // Root owns DATA_DIR; the postgres account only needs to pass through it.
        ::chmod(data_dir.c_str(), 0711);
        if (auto ok = check_traversable(data_dir); !ok) return ok.error();
    }
    if (auto ok = make_owned_dir(c->socket_dir_, 0700, c->account_); !ok) return ok.error();

    const bool fresh = !fs::exists(c->cluster_dir_ / "PG_VERSION");
    if (fresh) {
        if (auto ok = make_owned_dir(c->cluster_dir_, 0700, c->account_); !ok) return ok.error();
        spdlog::info("embedded database: creating a new cluster in {}", c->cluster_dir_.string());
        auto rc = run({(bin_dir / "initdb").string(), "-D", c->cluster_dir_.string(), "-U",
                       "postgres", "--auth-local=trust", "--auth-host=reject", "--encoding=UTF8",
                       "--locale=C.UTF-8", "--no-instructions"},
                      c->account_, c->log_file_);
        if (!rc) return rc.error();
        if (*rc != 0) return Error{"embedded", "initdb failed:" + tail(c->log_file_, 15)};
        std::ofstream conf(c->cluster_dir_ / "postgresql.conf", std::ios::app);
        conf << "\ninclude_if_exists 'velmora.conf'\n";
    }
    {
        // Rewritten on every start so that a moved data directory keeps working.
        auto file = c->cluster_dir_ / "velmora.conf";
        std::ofstream conf(file, std::ios::trunc);
        conf << "# written by velmora-server on every start\n"
             << "listen_addresses = ''\n"
             << "unix_socket_directories = " << sql_quote(c->socket_dir_.string()) << "\n"
             << "unix_socket_permissions = 0700\n"
             << "port = " << kPort << "\n"
             << "timezone = 'UTC'\n"
             << "log_timezone = 'UTC'\n"
             << "max_connections = 200\n"
             // Compiling a query to machine code takes longer than any read the server makes.
             << "jit = off\n";
        conf.close();
        if (c->account_ && ::chown(file.c_str(), c->account_->uid, c->account_->gid) != 0)
            return Error{"embedded", "cannot give " + file.string() + " to the postgres account"};
    }

    auto pg_ctl = (bin_dir / "pg_ctl").string();
    auto status =
        run({pg_ctl, "status", "-D", c->cluster_dir_.string()}, c->account_, c->log_file_);
    if (status && *status == 0) {
        spdlog::warn("embedded database: a cluster left running by an earlier start is taken over");
    } else if (auto ok = c->pg_ctl_start(); !ok) {
        return ok.error();
    }
    c->running_ = true;
    spdlog::info("embedded database: running, socket in {}", c->socket_dir_.string());
    return c;
}

Cluster::~Cluster() {
    stop();
}

void Cluster::stop() {
    if (!running_) return;
    running_ = false;
    auto rc = run({(bin_dir_ / "pg_ctl").string(), "stop", "-w", "-t", "60", "-m", "fast", "-D",
                   cluster_dir_.string()},
                  account_, log_file_);
    if (!rc || *rc != 0)
        spdlog::error("embedded database: pg_ctl stop failed, see {}", log_file_.string());
    else
        spdlog::info("embedded database: stopped");
}

std::string Cluster::conninfo(std::string_view user, std::string_view database) const {
    return "host=" + conninfo_quote(socket_dir_.string()) + " port=" + std::to_string(kPort) +
           " user=" + conninfo_quote(user) + " dbname=" + conninfo_quote(database) +
           " application_name=velmora-server";
}

}  // namespace velmora::pg_embedded
