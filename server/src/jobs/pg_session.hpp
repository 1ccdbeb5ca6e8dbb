#pragma once
// A small RAII libpq session shared by the storage, change-feed, function and job
// modules: parameterised statements, errors as values carrying the SQLSTATE, and
// transactions that run as a request's role with its JWT claims, the way the row
// rules expect (auth.uid() and auth.jwt() read request.jwt.claims).
#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velmora::pg {

// Who a statement runs as. `role` is one of the three API roles; `claims_json` is the
// verified JWT payload (or "{}" for anon).
struct Identity {
    std::string role = "anon";
    std::string claims_json = "{}";

    static Identity service() { return {"service_role", R"({"role":"service_role"})"}; }
    bool operator==(const Identity&) const = default;
};

bool is_api_role(std::string_view role);

using Param = std::optional<std::string>;  // nullopt = SQL NULL

class Rows {
  public:
    explicit Rows(PGresult* res) : res_(res, &PQclear) {}
    int size() const { return PQntuples(res_.get()); }
    bool empty() const { return size() == 0; }
    int columns() const { return PQnfields(res_.get()); }
    bool is_null(int row, int col) const { return PQgetisnull(res_.get(), row, col) != 0; }
    std::string text(int row, int col) const {
        return std::string(PQgetvalue(res_.get(), row, col), PQgetlength(res_.get(), row, col));
    }
    std::optional<std::string> maybe(int row, int col) const {
        if (is_null(row, col)) return std::nullopt;
        return text(row, col);
    }
    std::string column_name(int col) const { return PQfname(res_.get(), col); }
    long affected() const;
    PGresult* raw() const { return res_.get(); }

  private:
    std::unique_ptr<PGresult, decltype(&PQclear)> res_;
};

class Session {
  public:
    static Result<Session> connect(const std::string& conninfo);

    Result<Rows> exec(std::string_view sql, const std::vector<Param>& params = {});
    // Several statements without parameters (migrations, fixtures).
    Result<void> exec_script(std::string_view sql);
    // BEGIN, then act as `who` until COMMIT/ROLLBACK.
    Result<void> begin_as(const Identity& who);
    Result<void> commit();
    void rollback() noexcept;

    PGconn* raw() const { return conn_.get(); }
    bool healthy() const { return conn_ && PQstatus(conn_.get()) == CONNECTION_OK; }
    const std::string& conninfo() const { return conninfo_; }

  private:
    Session(PGconn* conn, std::string conninfo)
        : conn_(conn, &PQfinish), conninfo_(std::move(conninfo)) {}
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
    std::string conninfo_;
};

// Rolls back unless committed; keeps early returns from leaving a transaction open.
class Transaction {
  public:
    explicit Transaction(Session& s) : s_(&s) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (!done_) s_->rollback();
    }
    Result<void> commit() {
        done_ = true;
        return s_->commit();
    }
    void rollback() noexcept {
        if (!done_) s_->rollback();
        done_ = true;
    }

  private:
    Session* s_;
    bool done_ = false;
};

}  // namespace velmora::pg
