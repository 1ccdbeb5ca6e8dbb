#pragma once
// A fixed-size pool of libpq connections with RAII checkout. Connections open lazily up to the
// pool size; one that comes back broken or inside a transaction is closed instead of reused.
//
// The embedded cluster's pool logs in as `authenticator`, which holds no privileges of its
// own: run work under a role with db::in_transaction (db/transaction.hpp).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.hpp"

namespace velmora::db {

class Pool {
  public:
    Pool(std::string conninfo, std::size_t size,
         std::chrono::milliseconds acquire_timeout = std::chrono::seconds(10));
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    class Lease {
      public:
        Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
        Lease(Lease&& other) noexcept
            : pool_(std::exchange(other.pool_, nullptr)), conn_(std::move(other.conn_)) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        Connection& operator*() const { return *conn_; }
        Connection* operator->() const { return conn_.get(); }
        void discard() { conn_.reset(); }  // close instead of returning it

      private:
        Pool* pool_;
        std::unique_ptr<Connection> conn_;
    };

    // Error "PGRST003" when no connection frees up in time; "08001" when the database is down
    // (both of ErrorKind::database, and unavailable to db::classify).
    Result<Lease> acquire();

    const std::string& conninfo() const { return conninfo_; }
    std::size_t size() const { return size_; }

  private:
    void release(std::unique_ptr<Connection> conn);
    std::string conninfo_;
    std::size_t size_;
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::size_t open_ = 0;
};

}  // namespace velmora::db
