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
    static Result<std::unique_ptr<Cluster>> start(const std::filesystem::path& data_dir,
                                                  const std::filesystem::path& bin_dir);
    ~Cluster();  // stops the cluster
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

    void stop();
    std::string conninfo(std::string_view user, std::string_view database = "postgres") const;
    const std::filesystem::path& socket_dir() const { return socket_dir_; }
    static constexpr int kPort = 5432;

private:
    Cluster() = default;
    std::filesystem::path data_dir_, cluster_dir_, socket_dir_, log_file_, bin_dir_;
    std::optional<Account> account_;
    bool running_ = false;
};

// libpq conninfo value quoting ('…' with \ and ' escaped).
std::string conninfo_quote(std::string_view value);

}  // namespace velmora::pg_embedded
