/*
 * Holds the SQL for the auth schema's users, refresh tokens, sessions, one-time link tokens and
 * authorization codes, each run as a prepared statement on the caller's db::Connection. Statements
 * whose rows are not needed go through run. Reading statements go through first_row, which hands
 * the first result row to a FirstRow reader and turns any missing column, NULL or bad integer it
 * noted into one auth_query error. No row at all comes back as an empty optional: not found,
 * conflicting or not applied, depending on the statement. The for update selects hold their row
 * lock only as long as the caller's transaction.
 */
#include "auth/queries.hpp"

#include <charconv>

namespace velmora::auth::queries {
namespace {

// The first row of a result, read by column name. A missing column or an unexpected NULL is a
// mistake in the statement beside it; it is noted and turned into an error for the whole query.
class FirstRow {
  public:
    // Keeps a reference to result, so a FirstRow must not outlive the PgResult it reads; every
    // accessor reads row 0.
    explicit FirstRow(const db::PgResult& result) : result_(result) {}

    // A missing column is noted and yields nullopt. Otherwise the value comes straight from row 0,
    // where a NULL also gives nullopt but is not noted here.
    std::optional<std::string> optional_text(std::string_view column) const {
        const int i = result_.column(column);
        if (i < 0) {
            note("no column " + std::string(column));
            return std::nullopt;
        }
        return result_.value(0, i);
    }
    // For columns that must not be NULL: a nullopt is noted and replaced by an empty string, so
    // the reader can go on and first_row reports the error afterwards.
    std::string text(std::string_view column) const {
        auto value = optional_text(column);
        if (!value) note("column " + std::string(column) + " is NULL");
        return value.value_or("");
    }
    // PostgreSQL sends booleans in text form as "t" or "f", so anything but "t", including a noted
    // NULL, reads as false.
    bool flag(std::string_view column) const { return text(column) == "t"; }
    // A NULL stays a plain nullopt without a note. Only text that is not a whole integer is noted:
    // "12.5" stops at the dot and fails the end check.
    std::optional<std::int64_t> optional_int(std::string_view column) const {
        auto value = optional_text(column);
        if (!value) return std::nullopt;
        std::int64_t out = 0;
        auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), out);
        if (ec != std::errc() || end != value->data() + value->size()) {
            note("column " + std::string(column) + " is not an integer");
            return std::nullopt;
        }
        return out;
    }
    const std::optional<Error>& problem() const { return problem_; }

  private:
    // Only the first problem is kept, so a missing column is reported as missing rather than as
    // the NULL that text() notes right after it; problem_ is mutable so the const readers can
    // record it.
    void note(std::string what) const {
        if (!problem_) problem_ = Error{"auth_query", "unexpected query result: " + what};
    }
    const db::PgResult& result_;
    mutable std::optional<Error> problem_;
};

// Only the error, if any, is passed on; the result rows are dropped.
Result<void> run(db::Connection& c, const std::string& sql, const db::Params& params) {
    auto r = c.exec_prepared(sql, params);
    if (!r) return r.error();
    return {};
}

// The statement's first row read by `read`, or nullopt when it returned none.
template <typename Read>
auto first_row(db::Connection& c, const std::string& sql, const db::Params& params, Read read)
    -> Result<std::optional<decltype(read(std::declval<const FirstRow&>()))>> {
    using Value = decltype(read(std::declval<const FirstRow&>()));
    auto r = c.exec_prepared(sql, params);
    if (!r) return r.error();
    // No rows is a success holding an empty optional, distinct from an error.
    if (r->rows() == 0) return std::optional<Value>();
    const FirstRow row(*r);
    // The reader runs to completion before problem() is checked, so every field is read even after
    // a problem; the partly filled value is then dropped.
    Value value = read(row);
    if (row.problem()) return *row.problem();
    return std::optional<Value>(std::move(value));
}

// rotated_at and successor_nonce are not set by insert_successor_refresh_token and are filled by
// mark_refresh_token_rotated, so they are read as optionals.
RefreshToken read_refresh_token(const FirstRow& row) {
    return RefreshToken{row.text("id"), row.text("session_id"), row.text("user_id"),
                        row.optional_int("rotated_at"), row.optional_text("successor_nonce")};
}

}  // namespace

Result<std::optional<std::string>> insert_password_user(db::Connection& c, const std::string& email,
                                                        const std::string& password_hash,
                                                        const std::string& metadata_json,
                                                        bool confirmed) {
    // On a duplicate email, on conflict do nothing inserts and returns no row, so the result is
    // nullopt rather than an error. $4 chooses the timestamp: confirmed users get
    // email_confirmed_at now and no confirmation_sent_at, others the reverse.
    static const std::string sql = R"sql(
        insert into auth.users (email, encrypted_password, raw_user_meta_data,
                                email_confirmed_at, confirmation_sent_at)
        values ($1, $2, $3::jsonb, case when $4::boolean then now() end,
                case when $4::boolean then null else now() end)
        on conflict (email) do nothing
        returning id::text as id)sql";
    // The flag travels as the text "true" or "false" and is cast by $4::boolean in the statement.
    return first_row(c, sql, {email, password_hash, metadata_json, confirmed ? "true" : "false"},
                     [](const FirstRow& row) { return row.text("id"); });
}

Result<std::optional<PasswordUser>> find_password_user(db::Connection& c,
                                                       const std::string& email) {
    // banned_until > now() is NULL when banned_until is NULL, and coalesce turns that into false.
    // encrypted_password is read as optional, so a NULL there is not an error.
    static const std::string sql = R"sql(
        select id::text as id, encrypted_password,
               email_confirmed_at is not null as email_confirmed,
               coalesce(banned_until > now(), false) as banned
        from auth.users
        where email = $1)sql";
    return first_row(c, sql, {email}, [](const FirstRow& row) {
        return PasswordUser{row.text("id"), row.optional_text("encrypted_password"),
                            row.flag("email_confirmed"), row.flag("banned")};
    });
}

Result<std::optional<CodeUser>> find_code_user(db::Connection& c, const std::string& email) {
    static const std::string sql = R"sql(
        select id::text as id, coalesce(banned_until > now(), false) as banned
        from auth.users
        where email = $1)sql";
    return first_row(c, sql, {email}, [](const FirstRow& row) {
        return CodeUser{row.text("id"), row.flag("banned")};
    });
}

Result<std::optional<std::string>> find_user_id(db::Connection& c, const std::string& email) {
    // nullopt when no user has this address.
    static const std::string sql = "select id::text as id from auth.users where email = $1";
    return first_row(c, sql, {email}, [](const FirstRow& row) { return row.text("id"); });
}

Result<void> confirm_email(db::Connection& c, const std::string& user_id) {
    // coalesce keeps the first confirmation time, so confirming twice leaves email_confirmed_at
    // unchanged while updated_at still moves.
    static const std::string sql = R"sql(
        update auth.users
        set email_confirmed_at = coalesce(email_confirmed_at, now()), updated_at = now()
        where id = $1::uuid)sql";
    return run(c, sql, {user_id});
}

Result<bool> email_used_by_another(db::Connection& c, const std::string& email,
                                   const std::string& user_id) {
    // exists always yields exactly one row, so value_or(false) matters only if none came back.
    static const std::string sql = R"sql(
        select exists (select 1 from auth.users where email = $1 and id <> $2::uuid) as used)sql";
    auto used =
        first_row(c, sql, {email, user_id}, [](const FirstRow& row) { return row.flag("used"); });
    if (!used) return used.error();
    return used->value_or(false);
}

// Nothing is updated, and nullopt is returned, unless the user's pending email_change equals
// new_email. On success the pending change and its sent time are cleared, and the address counts
// as confirmed.
Result<std::optional<std::string>> apply_email_change(db::Connection& c, const std::string& user_id,
                                                      const std::string& new_email) {
    // `old` is the row as it was before this update: it holds the address being replaced.
    static const std::string sql = R"sql(
        update auth.users u
        set email = $2, email_change = null, email_change_sent_at = null,
            email_confirmed_at = coalesce(u.email_confirmed_at, now()), updated_at = now()
        from auth.users old
        where u.id = $1::uuid and u.email_change = $2 and old.id = u.id
        returning old.email as replaced_email)sql";
    return first_row(c, sql, {user_id, new_email},
                     [](const FirstRow& row) { return row.text("replaced_email"); });
}

Result<void> mark_recovery_sent(db::Connection& c, const std::string& user_id) {
    static const std::string sql =
        "update auth.users set recovery_sent_at = now() where id = $1::uuid";
    return run(c, sql, {user_id});
}

// Only unconfirmed users match, so an unknown or already confirmed address yields nullopt and
// nothing changes.
Result<std::optional<std::string>> mark_confirmation_resent(db::Connection& c,
                                                            const std::string& email) {
    static const std::string sql = R"sql(
        update auth.users set confirmation_sent_at = now()
        where email = $1 and email_confirmed_at is null
        returning id::text as id)sql";
    return first_row(c, sql, {email}, [](const FirstRow& row) { return row.text("id"); });
}

Result<std::optional<PendingEmailChange>> mark_email_change_resent(db::Connection& c,
                                                                   const std::string& email) {
    // The address may be either the current or the pending one; a user with no pending change
    // never matches.
    static const std::string sql = R"sql(
        update auth.users set email_change_sent_at = now()
        where (email = $1 or email_change = $1) and email_change is not null
        returning id::text as user_id, email_change as new_email)sql";
    return first_row(c, sql, {email}, [](const FirstRow& row) {
        return PendingEmailChange{row.text("user_id"), row.text("new_email")};
    });
}

// for update makes a second caller with the same token_hash wait until this transaction ends, so
// two refreshes of one token run one after the other.
Result<std::optional<RefreshToken>> lock_refresh_token(db::Connection& c,
                                                       const std::string& token_hash) {
    // Whole seconds rounded down, like unix_now(): a cast would round half a second up, put the
    // rotation in the future and treat a prompt repeat as a stolen token.
    static const std::string sql = R"sql(
        select id, session_id::text as session_id, user_id::text as user_id,
               floor(extract(epoch from rotated_at))::bigint as rotated_at, successor_nonce
        from auth.refresh_tokens
        where token_hash = $1
        for update)sql";
    return first_row(c, sql, {token_hash}, read_refresh_token);
}

// Same columns and reader as lock_refresh_token, without the row lock.
Result<std::optional<RefreshToken>> find_refresh_token(db::Connection& c,
                                                       const std::string& token_hash) {
    static const std::string sql = R"sql(
        select id, session_id::text as session_id, user_id::text as user_id,
               floor(extract(epoch from rotated_at))::bigint as rotated_at, successor_nonce
        from auth.refresh_tokens
        where token_hash = $1)sql";
    return first_row(c, sql, {token_hash}, read_refresh_token);
}

// Stamps the token as replaced and stores its successor's nonce; later reads return them as
// rotated_at and successor_nonce.
Result<void> mark_refresh_token_rotated(db::Connection& c, const std::string& id,
                                        const std::string& successor_nonce) {
    static const std::string sql =
        "update auth.refresh_tokens set rotated_at = now(), successor_nonce = $2 where id = $1";
    return run(c, sql, {id, successor_nonce});
}

// The new token takes the parent's session and user, and parent_id links it back to the token it
// replaces.
Result<void> insert_successor_refresh_token(db::Connection& c, const std::string& token_hash,
                                            const RefreshToken& parent) {
    static const std::string sql = R"sql(
        insert into auth.refresh_tokens (token_hash, session_id, user_id, parent_id)
        values ($1, $2::uuid, $3::uuid, $4))sql";
    return run(c, sql, {token_hash, parent.session_id, parent.user_id, parent.id});
}

Result<void> mark_session_refreshed(db::Connection& c, const std::string& session_id) {
    static const std::string sql =
        "update auth.sessions set refreshed_at = now(), updated_at = now() where id = $1::uuid";
    return run(c, sql, {session_id});
}

Result<void> delete_session(db::Connection& c, const std::string& session_id) {
    static const std::string sql = "delete from auth.sessions where id = $1::uuid";
    return run(c, sql, {session_id});
}

Result<std::optional<LinkToken>> lock_link_token(db::Connection& c, const std::string& token_hash,
                                                 const std::string& token_type) {
    // The token is looked up by hash and type together, so a hash stored under one type never
    // matches another. expired and used are judged by the database clock; a NULL relates_to
    // becomes an empty string.
    static const std::string sql = R"sql(
        select id::text as id, user_id::text as user_id, relates_to, redirect_to, code_challenge,
               code_challenge_method, expires_at < now() as expired, used_at is not null as used
        from auth.one_time_tokens
        where token_hash = $1 and token_type = $2
        for update)sql";
    return first_row(c, sql, {token_hash, token_type}, [](const FirstRow& row) {
        return LinkToken{row.text("id"),
                         row.text("user_id"),
                         row.optional_text("relates_to").value_or(""),
                         row.optional_text("redirect_to"),
                         row.optional_text("code_challenge"),
                         row.optional_text("code_challenge_method"),
                         row.flag("expired"),
                         row.flag("used")};
    });
}

Result<void> mark_link_token_used(db::Connection& c, const std::string& id) {
    static const std::string sql =
        "update auth.one_time_tokens set used_at = now() where id = $1::uuid";
    return run(c, sql, {id});
}

// lifetime_seconds is sent as text and cast to int for make_interval: 300 gives an expiry five
// minutes after now().
Result<void> insert_auth_code(db::Connection& c, const NewAuthCode& code) {
    static const std::string sql = R"sql(
        insert into auth.flow_state (user_id, auth_code_hash, authentication_method,
                                     code_challenge, code_challenge_method, expires_at)
        values ($1::uuid, $2, $3, $4, $5, now() + make_interval(secs => $6::int)))sql";
    return run(c, sql,
               {code.user_id, code.code_hash, code.method, code.code_challenge,
                code.code_challenge_method, std::to_string(code.lifetime_seconds)});
}

Result<std::optional<AuthCode>> lock_auth_code(db::Connection& c, const std::string& code_hash) {
    // expired means expires_at < now(), so a code at exactly expires_at still counts as live;
    // redeem_auth_code uses the same boundary with >=.
    static const std::string sql = R"sql(
        select id::text as id, user_id::text as user_id, code_challenge, code_challenge_method,
               expires_at < now() as expired, used_at is not null as used
        from auth.flow_state
        where auth_code_hash = $1
        for update)sql";
    return first_row(c, sql, {code_hash}, [](const FirstRow& row) {
        return AuthCode{row.text("id"),
                        row.text("user_id"),
                        row.optional_text("code_challenge"),
                        row.optional_text("code_challenge_method"),
                        row.flag("expired"),
                        row.flag("used")};
    });
}

Result<void> mark_auth_code_used(db::Connection& c, const std::string& id) {
    static const std::string sql = "update auth.flow_state set used_at = now() where id = $1::uuid";
    return run(c, sql, {id});
}

Result<std::optional<std::string>> redeem_auth_code(db::Connection& c, const std::string& code_hash,
                                                    const std::string& method) {
    // One conditional update both checks and spends the code. Because of the used_at is null test,
    // two concurrent redemptions cannot both get a row. A used, expired or unknown code, or one
    // issued for another method, gives nullopt without saying which.
    static const std::string sql = R"sql(
        update auth.flow_state set used_at = now()
        where auth_code_hash = $1 and authentication_method = $2
          and used_at is null and expires_at >= now()
        returning user_id::text as user_id)sql";
    return first_row(c, sql, {code_hash, method},
                     [](const FirstRow& row) { return row.text("user_id"); });
}

}  // namespace velmora::auth::queries
