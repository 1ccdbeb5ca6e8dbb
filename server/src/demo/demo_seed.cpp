/*
 * Seeds the demo district once. seed_demo_district runs in its own transaction, takes a
 * transaction-scoped advisory lock and returns an empty DemoSeed when a district of that name
 * exists. Otherwise it inserts the organization, one school and, for each entry of kPeople, a user
 * with a freshly generated password hashed by the caller's hasher plus a membership, committing at
 * the end. describe turns the result into the text printed once with the plaintext passwords;
 * failed and one_value prefix errors with the step that failed.
 */
#include "demo/demo_seed.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace velmora::demo {
namespace {

// 31 characters: lower-case letters without i, l and o, and the digits 2 to 9.
constexpr std::string_view kAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
constexpr std::string_view kDomain = "springfield-demo.test";
constexpr std::string_view kDistrict = "Springfield Demo District";
constexpr std::string_view kSchool = "Lincoln Elementary School";
constexpr std::string_view kTimeZone = "America/Chicago";

// who labels the account in describe, local_part goes before @kDomain, role is the membership
// role, and at_school ties the membership to the school.
struct Person {
    const char* who;
    const char* local_part;
    const char* full_name;
    const char* role;
    bool at_school;
};

constexpr Person kPeople[] = {
    {"District admin", "admin", "Morgan Avery", "district_admin", false},
    {"Teacher", "teacher", "Jordan Rivera", "case_manager", true},
    {"Family member", "family", "Sam Ortiz", "guardian", false},
};

// The code is kept and the message prefixed: step "lock" and message "x" give "demo data: lock:
// x".
Error failed(std::string_view step, const Error& e) {
    return Error{e.code, "demo data: " + std::string(step) + ": " + e.message};
}

// Rolls the transaction back unless it was committed.
class Transaction {
  public:
    explicit Transaction(db::Connection& conn) : conn_(conn) {}
    // Sends rollback only after a successful begin and before any commit attempt; its result is
    // discarded.
    ~Transaction() {
        if (open_) (void)conn_.exec("rollback");
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Result<void> begin() {
        auto r = conn_.exec("begin");
        if (!r) return r.error();
        open_ = true;
        return {};
    }
    Result<void> commit() {
        auto r = conn_.exec("commit");
        // open_ clears even when COMMIT fails, so the destructor sends no rollback after any
        // commit attempt.
        open_ = false;
        if (!r) return r.error();
        return {};
    }

  private:
    db::Connection& conn_;
    bool open_ = false;
};

// Exactly one row is required; zero or several rows give a "demo" error, otherwise the first
// column of that row as text.
Result<std::string> one_value(db::Connection& conn, std::string_view step, std::string_view sql,
                              const db::Params& params) {
    auto r = conn.exec(sql, params);
    if (!r) return failed(step, r.error());
    if (r->rows() != 1)
        return Error{"demo", "demo data: " + std::string(step) + ": no row returned"};
    return std::string(r->get(0, 0));
}

}  // namespace

std::string generate_password() {
    // sodium_init returns 0 or 1 on success, 1 when already initialised, so each call may run it.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
    for (;;) {
        std::string out;
        // A dash goes before positions 4, 8 and 12, giving four groups of four, 19 characters;
        // randombytes_uniform picks each index evenly from the 31 without modulo bias.
        for (int i = 0; i < 16; ++i) {
            if (i > 0 && i % 4 == 0) out += '-';
            out += kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kAlphabet.size()))];
        }
        const bool letter =
            std::any_of(out.begin(), out.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        const bool digit =
            std::any_of(out.begin(), out.end(), [](char c) { return c >= '0' && c <= '9'; });
        // With 23 letters and 8 digits, a draw of letters only has odds (23/31)^16, about 0.8%, so
        // a retry is rare.
        if (letter && digit) return out;
    }
}

Result<DemoSeed> seed_demo_district(db::Connection& conn, const HashPassword& hash_password) {
    Transaction tx(conn);
    if (auto ok = tx.begin(); !ok) return failed("begin", ok.error());
    // Two servers starting on one database must not both seed.
    if (auto r = conn.exec("select pg_advisory_xact_lock(hashtext('velmora.demo-district'))"); !r)
        return failed("lock", r.error());
    // The lock holds until commit or rollback, so a second server waits here, then finds the
    // district below and returns.
    auto found =
        conn.exec("select 1 from public.organizations where name = $1 and kind = 'district'",
                  {std::string(kDistrict)});
    if (!found) return failed("look-up", found.error());
    // created stays false; leaving scope rolls the transaction back, which also releases the lock.
    if (found->rows() > 0) return DemoSeed{};

    // The id comes back as text and feeds the $1::uuid casts of the school, user and membership
    // inserts.
    auto org = one_value(conn, "district",
                         "insert into public.organizations (name, kind, email_domains, time_zone, "
                         "terms_accepted_at) "
                         "values ($1, 'district', array[$2], $3, now()) returning id",
                         {std::string(kDistrict), std::string(kDomain), std::string(kTimeZone)});
    if (!org) return org.error();
    auto school = one_value(conn, "school",
                            "insert into public.schools (org_id, name, time_zone) values "
                            "($1::uuid, $2, $3) returning id",
                            {*org, std::string(kSchool), std::string(kTimeZone)});
    if (!school) return school.error();

    // Any return before the commit rolls back every insert, so no partial district remains.
    DemoSeed seed{true, {}};
    for (const Person& p : kPeople) {
        DemoAccount account{p.who, std::string(p.local_part) + "@" + std::string(kDomain),
                            generate_password()};
        auto hashed = hash_password(account.password);
        if (!hashed) return failed("password", hashed.error());
        // guardian maps to family and district_admin to district; any other role, case_manager
        // here, maps to staff.
        const std::string intended = std::string_view(p.role) == "guardian"         ? "family"
                                     : std::string_view(p.role) == "district_admin" ? "district"
                                                                                    : "staff";
        // The profile comes from the metadata, through the same trigger as a sign-up.
        auto user = one_value(
            conn, "account",
            "insert into auth.users (email, encrypted_password, email_confirmed_at, "
            "raw_user_meta_data) "
            "values ($1, $2, now(), jsonb_build_object('full_name', $3::text, "
            "'preferred_language', 'en', 'intended_role', $4::text, 'age_confirmed', true)) "
            "returning id",
            {account.email, *hashed, std::string(p.full_name), intended});
        if (!user) return user.error();
        // at_school false passes NULL as school_id, so of kPeople only the teacher's membership
        // names the school.
        auto member = conn.exec(
            "insert into public.memberships (org_id, user_id, role, school_id) values ($1::uuid, "
            "$2::uuid, $3, $4::uuid)",
            {*org, *user, std::string(p.role),
             p.at_school ? std::optional<std::string>(*school) : std::nullopt});
        if (!member) return failed("membership", member.error());
        seed.accounts.push_back(std::move(account));
    }
    if (auto ok = tx.commit(); !ok) return failed("commit", ok.error());
    return seed;
}

std::string describe(const DemoSeed& seed, std::string_view site_url) {
    // The passwords exist only in hashed form after the first run, so a repeat can only say the
    // district is there.
    if (!seed.created)
        return "demo data: the demo district is already there; its passwords were printed when it "
               "was created\n";
    std::string out = "demo data: " + std::string(kDistrict) + " with " + std::string(kSchool) +
                      ". Sign in at " + std::string(site_url) + " with (shown only this once):\n";
    for (const auto& a : seed.accounts)
        out += "  " + a.who + ": " + a.email + "  password " + a.password + "\n";
    out +=
        "E-mail the server sends (confirmations, password resets) is written to the outbox folder "
        "of the data directory.\n";
    return out;
}

}  // namespace velmora::demo
