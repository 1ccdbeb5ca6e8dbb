#pragma once
// The demo district that `serve --demo` loads on a first start: a district with one school,
// a district admin, a teacher and a family member. Passwords are generated when the accounts
// are created and returned once for printing; nothing is built in, and a second run finds the
// district and changes nothing.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "db/connection.hpp"

namespace velmora::demo {

struct DemoAccount {
    std::string who;  // "District admin", "Teacher", "Family member"
    std::string email;
    std::string password;
};

struct DemoSeed {
    bool created = false;               // false: the demo district was already there
    std::vector<DemoAccount> accounts;  // filled only when created
};

// Turns a password into the stored argon2id form (the auth module's hasher).
using HashPassword = std::function<Result<std::string>(const std::string&)>;

// A password the sign-up rule accepts: 16 characters of an unambiguous alphabet in groups
// of four, with at least one letter and one digit.
std::string generate_password();

// Seeds the district in one transaction under an advisory lock, or does nothing if it exists.
Result<DemoSeed> seed_demo_district(db::Connection& conn, const HashPassword& hash_password);

// The text printed once after a first seeding: where to sign in and with which accounts.
std::string describe(const DemoSeed& seed, std::string_view site_url);

}  // namespace velmora::demo
