#pragma once
// Result<T>: a value or an Error, for failures a caller is expected to handle.
// (std::expected is C++23; this is the small subset the server uses.)
#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace velmora {

// What kind of failure an error is, which says how to read its code. Services answer by kind
// (and a database error by its db::classify() class), never by parsing codes out of text.
enum class ErrorKind {
    internal,  // our own side (a file, a setting, a bug): code is a tag for the log
    database,  // PostgreSQL or libpq: code is the SQLSTATE
    protocol,  // a wire protocol's own code (PGRST…, an auth error code), answered as it is
    caller,    // the request was wrong or asked for what is not there: `status` says how
};

struct Error {
    std::string code;     // machine-readable: an SQLSTATE, "PGRST100", "config", ...
    std::string message;  // for people; never holds secrets
    std::string details{};
    std::string hint{};
    ErrorKind kind = ErrorKind::internal;
    int status = 0;  // with ErrorKind::caller: the HTTP status that fits (400, 404, ...)

    static Error database(std::string sqlstate, std::string message, std::string details = {},
                          std::string hint = {}) {
        return {std::move(sqlstate), std::move(message), std::move(details), std::move(hint),
                ErrorKind::database};
    }
    static Error protocol(std::string code, std::string message) {
        return {std::move(code), std::move(message), {}, {}, ErrorKind::protocol};
    }
    static Error caller(int status, std::string message) {
        return {{}, std::move(message), {}, {}, ErrorKind::caller, status};
    }
    bool is_caller(int with_status) const {
        return kind == ErrorKind::caller && status == with_status;
    }
};

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const {
        assert(!ok());
        return std::get<1>(v_);
    }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const {
        assert(!ok_);
        return error_;
    }

  private:
    Error error_{};
    bool ok_ = true;
};

}  // namespace velmora
