#pragma once
// The embedded PostgreSQL cluster: created under DATA_DIR/postgres on first start (initdb),
// started and stopped with pg_ctl, reachable only through its Unix socket in DATA_DIR/run
// (no TCP). Local connections are trusted; the socket directory is private to the cluster's
// account, which is what keeps other users out.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "pg_embedded/process.hpp"

namespace velmora::pg_embedded {

class Cluster {
  public:
    // Creates the cluster on first start, then starts it (or takes over one left running).
    static Result<std::unique_ptr<Cluster>> start(const std::filesystem::path& data_dir,
                                                  const std::filesystem::path& bin_dir);
    // For a tool beside a running server (backup): the cluster as it runs, left running; or,
    // when it is not running, started now and stopped again at the end. Never creates one.
    static Result<std::unique_ptr<Cluster>> open_existing(const std::filesystem::path& data_dir,
                                                          const std::filesystem::path& bin_dir);
    ~Cluster();  // stops the cluster if this object started or took it over
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

    void stop();
    // Whether the postmaster named by postmaster.pid is still there. A killed one that its
    // parent has not reaped yet (a zombie) counts as gone.
    bool postmaster_alive() const;
    // pg_ctl start after the postmaster died; PostgreSQL recovers from its write-ahead log.
    Result<void> restart();
    // The postmaster that pg_ctl starts becomes our child (we are its subreaper), and so do its
    // backends once it has died: collects those that have ended, so that a dead postmaster
    // does not linger as a zombie that PostgreSQL takes for a running one. Call it only from
    // the thread that runs pg_ctl (it waits for any child).
    void reap_children();
    std::string conninfo(std::string_view user, std::string_view database = "postgres") const;
    const std::filesystem::path& socket_dir() const { return socket_dir_; }
    static constexpr int kPort = 5432;

  private:
    Cluster() = default;
    static Result<std::unique_ptr<Cluster>> locate(const std::filesystem::path& data_dir,
                                                   const std::filesystem::path& bin_dir);
    Result<void> pg_ctl_start();
    std::filesystem::path data_dir_, cluster_dir_, socket_dir_, log_file_, bin_dir_;
    std::optional<Account> account_;
    bool running_ = false;
};

// libpq conninfo value quoting ('…' with \ and ' escaped).
std::string conninfo_quote(std::string_view value);

}  // namespace velmora::pg_embedded
