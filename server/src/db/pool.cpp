/*
 * Hands out connections under one mutex. acquire reuses an idle connection or reserves a slot and
 * opens a new one outside the lock. A Lease's destructor gives the connection back through
 * release, which keeps healthy ones and frees the slot of the rest. open_ counts idle, leased and
 * opening connections together, so it stays at or below size_ while waiters block on freed_.
 */
#include "db/pool.hpp"

namespace velmora::db {

Pool::Pool(std::string conninfo, std::size_t size, std::chrono::milliseconds acquire_timeout)
    : conninfo_(std::move(conninfo)), size_(size), timeout_(acquire_timeout) {}

Pool::Lease::~Lease() {
    // A moved-from Lease has a null pool_ and returns nothing; a discarded one passes a null
    // connection, which release counts as closed.
    if (pool_) pool_->release(std::move(conn_));
}

Result<Pool::Lease> Pool::acquire() {
    std::unique_lock lock(mutex_);
    // The predicate is rechecked after every wake, so a notify that another thread used first just
    // resumes waiting.
    if (!freed_.wait_for(lock, timeout_, [&] { return !idle_.empty() || open_ < size_; }))
        return Error::database("PGRST003", "timed out waiting for a free database connection");
    if (!idle_.empty()) {
        auto conn = std::move(idle_.back());
        idle_.pop_back();
        return Lease(this, std::move(conn));
    }
    ++open_;  // reserve the slot, connect without holding the lock
    lock.unlock();
    auto conn = Connection::open(conninfo_);
    if (!conn) {
        // The reserved slot is handed back and one waiter woken, since that waiter may now open a
        // connection itself.
        lock.lock();
        --open_;
        freed_.notify_one();
        return conn.error();
    }
    return Lease(this, std::move(conn.value()));
}

void Pool::release(std::unique_ptr<Connection> conn) {
    std::lock_guard lock(mutex_);
    if (conn && conn->healthy()) {
        idle_.push_back(std::move(conn));
    } else {
        --open_;
    }
    freed_.notify_one();
}

}  // namespace velmora::db
