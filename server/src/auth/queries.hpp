#pragma once
// The statements of the sign-in flows, one named function each: typed arguments in, a small
// struct (or nothing) out. Each runs on the caller's connection, inside the caller's transaction.
// Secrets arrive here already hashed; no query sees a token or code in the clear.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "db/connection.hpp"

namespace velmora::auth::queries {

// --- accounts ---------------------------------------------------------------------------------

// A new account with a password. Confirmed at once when `confirmed`; otherwise its confirmation
// is marked as sent. nullopt when the address already has an account.
Result<std::optional<std::string>> insert_password_user(db::Connection& c, const std::string& email,
                                                        const std::string& password_hash,
                                                        const std::string& metadata_json,
                                                        bool confirmed);

struct PasswordUser {
    std::string id;
    std::optional<std::string> password_hash;  // none for accounts made by link or invitation
    bool email_confirmed = false;
    bool banned = false;
};
Result<std::optional<PasswordUser>> find_password_user(db::Connection& c, const std::string& email);

struct CodeUser {
    std::string id;
    bool banned = false;
};
Result<std::optional<CodeUser>> find_code_user(db::Connection& c, const std::string& email);

Result<std::optional<std::string>> find_user_id(db::Connection& c, const std::string& email);

// Opening any link or code sent to the address proves it belongs to the user.
Result<void> confirm_email(db::Connection& c, const std::string& user_id);

Result<bool> email_used_by_another(db::Connection& c, const std::string& email,
                                   const std::string& user_id);

// Makes the pending change to `new_email` the account's address; returns the address it
// replaced, or nullopt when no such change is pending (any more).
Result<std::optional<std::string>> apply_email_change(db::Connection& c, const std::string& user_id,
                                                      const std::string& new_email);

Result<void> mark_recovery_sent(db::Connection& c, const std::string& user_id);

// The unconfirmed account of `email`, its confirmation marked as sent again; nullopt when there
// is none.
Result<std::optional<std::string>> mark_confirmation_resent(db::Connection& c,
                                                            const std::string& email);

struct PendingEmailChange {
    std::string user_id;
    std::string new_email;
};
// The account with a pending address change from or to `email`, marked as sent again.
Result<std::optional<PendingEmailChange>> mark_email_change_resent(db::Connection& c,
                                                                   const std::string& email);

// --- sessions and refresh tokens --------------------------------------------------------------

struct RefreshToken {
    std::string id;
    std::string session_id;
    std::string user_id;
    std::optional<std::int64_t> rotated_at;  // unix seconds, rounded down; none while current
    std::optional<std::string> successor_nonce;
};
// Locked for the rest of the transaction, so two uses of one token are decided one at a time.
Result<std::optional<RefreshToken>> lock_refresh_token(db::Connection& c,
                                                       const std::string& token_hash);
Result<std::optional<RefreshToken>> find_refresh_token(db::Connection& c,
                                                       const std::string& token_hash);

Result<void> mark_refresh_token_rotated(db::Connection& c, const std::string& id,
                                        const std::string& successor_nonce);
Result<void> insert_successor_refresh_token(db::Connection& c, const std::string& token_hash,
                                            const RefreshToken& parent);
Result<void> mark_session_refreshed(db::Connection& c, const std::string& session_id);
Result<void> delete_session(db::Connection& c, const std::string& session_id);

// --- e-mail links and sign-in codes -------------------------------------------------------------

struct LinkToken {
    std::string id;
    std::string user_id;
    std::string relates_to;  // the address the link was sent to
    std::optional<std::string> redirect_to;
    std::optional<std::string> code_challenge;
    std::optional<std::string> code_challenge_method;
    bool expired = false;
    bool used = false;
};
Result<std::optional<LinkToken>> lock_link_token(db::Connection& c, const std::string& token_hash,
                                                 const std::string& token_type);
Result<void> mark_link_token_used(db::Connection& c, const std::string& id);

// The sign-in code a verified link hands to the page it returns to, redeemed once later.
struct NewAuthCode {
    std::string user_id;
    std::string code_hash;
    std::string method;  // the link type it came from
    std::optional<std::string> code_challenge;
    std::optional<std::string> code_challenge_method;
    std::int64_t lifetime_seconds = 0;
};
Result<void> insert_auth_code(db::Connection& c, const NewAuthCode& code);

struct AuthCode {
    std::string id;
    std::string user_id;
    std::optional<std::string> code_challenge;
    std::optional<std::string> code_challenge_method;
    bool expired = false;
    bool used = false;
};
Result<std::optional<AuthCode>> lock_auth_code(db::Connection& c, const std::string& code_hash);
Result<void> mark_auth_code_used(db::Connection& c, const std::string& id);

// Uses up an unexpired, unused code issued for `method`; the user it signs in, or nullopt.
Result<std::optional<std::string>> redeem_auth_code(db::Connection& c, const std::string& code_hash,
                                                    const std::string& method);

}  // namespace velmora::auth::queries
