// Runs the plan cases in tests/data/rest/plans.cases against the fixture schema. A case is
//   <METHOD> /<path>?<query>
//   <Header>: <value>        (Prefer, Accept, Range, Accept-Profile, Content-Profile, Body)
//   ----
//   sql <the statement, exactly>
//   $1 <parameter text>      (one line per parameter; "$n NULL" for a NULL)
//   plan status=<n> shape=<shape> [read_only] [write] [rollback] [count] [offset=<n>]
//        [limit=<n>] [max_affected=<n>] [applied=<Preference-Applied values, comma separated>]
// or, when planning fails,
//   error <HTTP status> <code>: <message>[ | <details>][ | <hint>]
// Cases are separated by blank lines; '#' starts a comment line outside the expected part.
// Newlines in parameter text are written as \n.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "rest_schema_fixture.hpp"

namespace velmora::rest {
namespace {

// A case holds the line of its request line, that line with its header lines as written, and the
// expected description.
struct Case {
    int line = 0;
    std::vector<std::string> request;  // the request line and its headers
    std::string expected;
};

std::vector<Case> load_cases(const std::filesystem::path& file) {
    std::vector<Case> cases;
    std::ifstream in(file);
    // An unreadable file is reported and yields no cases, so the test's non-empty check then stops
    // as well.
    if (!in) ADD_FAILURE() << "cannot read " << file;
    std::string line;
    int number = 0;
    Case current;
    // idle waits for a request line, request collects header lines until ----, and expected
    // gathers the description until a blank line.
    enum { idle, request, expected } state = idle;
    auto finish = [&] {
        if (state == expected) cases.push_back(current);
        // A case that ends before its ---- is reported, not silently dropped.
        if (state == request) ADD_FAILURE() << file << ":" << current.line << ": no ----";
        state = idle;
    };
    while (std::getline(in, line)) {
        ++number;
        // # lines are skipped everywhere except in the expected part.
        if (state != expected && line.starts_with("#")) continue;
        if (line.empty()) {
            finish();
            continue;
        }
        if (state == idle) {
            current = Case{number, {line}, ""};
            state = request;
        } else if (state == request) {
            if (line == "----")
                state = expected;
            else
                current.request.push_back(line);
        } else {
            current.expected += (current.expected.empty() ? "" : "\n") + line;
        }
    }
    finish();
    return cases;
}

Result<Request> read_request(const std::vector<std::string>& lines) {
    Request r;
    const std::string& first = lines.front();
    auto space = first.find(' ');
    if (space == std::string::npos) return Error{"case", "expecting \"METHOD /path?query\""};
    r.method = first.substr(0, space);
    std::string target = first.substr(space + 1);
    if (target.starts_with('/')) target.erase(0, 1);
    auto question = target.find('?');
    r.path = target.substr(0, question);
    if (question != std::string::npos) r.query = target.substr(question + 1);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // A header splits at its first colon and loses one following space, so a value may itself
        // hold colons, as in Body: {"a":1}.
        auto colon = lines[i].find(':');
        if (colon == std::string::npos) return Error{"case", "expecting a header: " + lines[i]};
        const std::string name = lines[i].substr(0, colon);
        std::string value = lines[i].substr(colon + 1);
        if (value.starts_with(' ')) value.erase(0, 1);
        if (name == "Prefer")
            r.prefer = value;
        else if (name == "Accept")
            r.accept = value;
        else if (name == "Range")
            r.range = value;
        else if (name == "Accept-Profile")
            r.accept_profile = value;
        else if (name == "Content-Profile")
            r.content_profile = value;
        else if (name == "Body")
            r.body = value;
        else
            return Error{"case", "unknown header " + name};
    }
    return r;
}

std::string shape_name(BodyShape shape) {
    switch (shape) {
        case BodyShape::array:
            return "array";
        case BodyShape::object:
            return "object";
        case BodyShape::scalar:
            return "scalar";
        case BodyShape::csv:
            return "csv";
        case BodyShape::none:
            return "none";
    }
    // This covers values outside the listed enumerators.
    return "?";
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// The result is rendered in the case format, so one string comparison checks the statement, every
// parameter and the plan's flags.
std::string describe(const Result<Plan>& result) {
    if (!result) {
        const Error& e = result.error();
        std::string out = "error " + std::to_string(error_response(e, false).status) + " " +
                          e.code + ": " + e.message;
        // The details segment is written whenever there is a hint, even if details are empty, so
        // the hint is always third. An empty details with hint h ends in ": message |  | h".
        if (!e.details.empty() || !e.hint.empty()) out += " | " + e.details;
        if (!e.hint.empty()) out += " | " + e.hint;
        return out;
    }
    const Plan& p = *result;
    std::string out = "sql " + p.sql;
    for (std::size_t i = 0; i < p.params.size(); ++i)
        out += "\n$" + std::to_string(i + 1) + " " + (p.params[i] ? escaped(*p.params[i]) : "NULL");
    out += "\nplan status=" + std::to_string(p.success_status) + " shape=" + shape_name(p.shape);
    // Each flag appears only when set. offset appears only when non-zero, and limit and
    // max_affected only when present.
    if (p.read_only) out += " read_only";
    if (p.is_write) out += " write";
    if (p.rollback) out += " rollback";
    if (p.count_requested) out += " count";
    if (p.offset != 0) out += " offset=" + std::to_string(p.offset);
    if (p.limit) out += " limit=" + std::to_string(*p.limit);
    if (p.max_affected) out += " max_affected=" + std::to_string(*p.max_affected);
    if (!p.preference_applied.empty()) {
        out += " applied=";
        for (std::size_t i = 0; i < p.preference_applied.size(); ++i)
            out += (i ? "," : "") + p.preference_applied[i];
    }
    return out;
}

TEST(RestPlans, CaseFile) {
    const auto file = std::filesystem::path(VELMORA_TEST_DATA_DIR) / "rest" / "plans.cases";
    auto cases = load_cases(file);
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE("plans.cases:" + std::to_string(c.line) + ": " + c.request.front());
        auto request = read_request(c.request);
        // A case whose request lines cannot be read stops the whole test.
        ASSERT_TRUE(request) << request.error().message;
        EXPECT_EQ(describe(plan(*request, fixture::schema_cache())), c.expected);
    }
}

}  // namespace
}  // namespace velmora::rest
