// Runs the query-grammar case tables in tests/data/rest/grammar*.cases. Each case is
//   <kind> <input>
//   ----
//   <expected dump, or "error <code>: <message> | <details>">
// separated by blank lines; '#' starts a comment line. Kinds: select, filter
// (input "field=value"), or / and / not.or (input is the parenthesised list),
// order, columns, query (a raw query string; expected is one "key=value" per line).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "rest/parser.hpp"

namespace velmora::rest {
namespace {

// One table case holds the file name and the line of its kind line, used in the trace, plus the
// three parts of the case text.
struct Case {
    std::string file;
    int line = 0;
    std::string kind, input, expected;
};

std::vector<Case> load_cases() {
    std::vector<Case> cases;
    // Every file in the rest data directory whose stem starts with grammar and whose extension is
    // .cases is read. Other files there are skipped.
    const std::filesystem::path dir = std::filesystem::path(VELMORA_TEST_DATA_DIR) / "rest";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".cases" ||
            !entry.path().stem().string().starts_with("grammar"))
            continue;
        std::ifstream in(entry.path());
        std::string line;
        int number = 0;
        Case current;
        // idle waits for a kind line, header expects the ---- separator, and body gathers expected
        // lines until a blank line.
        enum { idle, header, body } state = idle;
        // Only a case that reached its body is kept. A blank line right after the kind line drops
        // the case without a report.
        auto finish = [&] {
            if (state == body) cases.push_back(current);
            state = idle;
        };
        while (std::getline(in, line)) {
            ++number;
            // Comment lines are skipped only outside the body, so an expected dump may itself
            // start with #.
            if (state != body && line.starts_with("#")) continue;
            // A blank line always ends the current case, so expected output can never contain an
            // empty line.
            if (line.empty()) {
                finish();
                continue;
            }
            if (state == idle) {
                // input is everything after the first space, or empty when the line has no space.
                // For example, "order id.desc" gives kind order and input id.desc.
                current = Case{entry.path().filename().string(), number, "", "", ""};
                auto space = line.find(' ');
                current.kind = line.substr(0, space);
                current.input = space == std::string::npos ? "" : line.substr(space + 1);
                state = header;
            } else if (state == header) {
                if (line == "----")
                    state = body;
                else
                    ADD_FAILURE() << entry.path() << ":" << number << ": expected ----";
            } else {
                // Expected lines are joined with newlines, with none before the first.
                current.expected += (current.expected.empty() ? "" : "\n") + line;
            }
        }
        // This closes the last case when a file does not end in a blank line.
        finish();
    }
    return cases;
}

// The result becomes the text the tables hold: an error joins code, message and details with fixed
// separators, and success goes through the given dump. T is written out at each call because it
// cannot be deduced from a lambda; the captureless lambdas then convert to the function pointer.
template <typename T>
std::string show(const Result<T>& r, std::string (*ok)(const T&)) {
    if (!r) return "error " + r.error().code + ": " + r.error().message + " | " + r.error().details;
    return ok(*r);
}

std::string run(const Case& c) {
    if (c.kind == "select")
        return show<std::vector<SelectItem>>(parse_select(c.input),
                                             [](const auto& v) { return dump(v); });
    if (c.kind == "order")
        return show<std::vector<OrderTerm>>(parse_order(c.input),
                                            [](const auto& v) { return dump(v); });
    // not.or gives negate and is_or both true. and gives is_or false. not.and gives negate true
    // with is_or false.
    if (c.kind == "or" || c.kind == "and" || c.kind == "not.or" || c.kind == "not.and") {
        bool negate = c.kind.starts_with("not.");
        bool is_or = c.kind.ends_with("or");
        return show<LogicTree>(parse_logic(is_or, negate, c.input),
                               [](const auto& t) { return dump(t); });
    }
    if (c.kind == "filter") {
        // The input is split at its first =. A bad field is shown with the field's own error, and
        // the value is never parsed.
        auto eq = c.input.find('=');
        auto field = parse_field(c.input.substr(0, eq));
        if (!field) return show<Field>(field, [](const auto& f) { return dump(f); });
        return show<Filter>(parse_filter(*field, c.input.substr(eq + 1)),
                            [](const auto& f) { return dump(f); });
    }
    // Columns are joined by |, so a and b give a|b.
    if (c.kind == "columns")
        return show<std::vector<std::string>>(parse_columns(c.input), [](const auto& v) {
            std::string out;
            for (const auto& s : v) out += (out.empty() ? "" : "|") + s;
            return out;
        });
    if (c.kind == "query") {
        using Pairs = std::vector<std::pair<std::string, std::string>>;
        // Each pair goes on its own line as key=value, in the order the parser returns them.
        return show<Pairs>(parse_query_string(c.input), [](const Pairs& pairs) {
            std::string out;
            for (const auto& [k, v] : pairs) out += (out.empty() ? "" : "\n") + k + "=" + v;
            return out;
        });
    }
    // An unknown kind yields this text, which fails the case unless its expected part reads the
    // same.
    return "unknown case kind " + c.kind;
}

TEST(RestGrammar, CaseTables) {
    auto cases = load_cases();
    // This stops the test when the directory holds no cases, so nothing passes with zero cases
    // run.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + ":" + std::to_string(c.line) + ": " + c.kind + " " + c.input);
        EXPECT_EQ(run(c), c.expected);
    }
}

}  // namespace
}  // namespace velmora::rest
