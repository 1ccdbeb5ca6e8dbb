// The name remover: the hard cases of tests/data/assist/names.cases, and generated
// organizations and texts where no known name may survive removal, nothing else may be
// removed, and an echoed text comes back exactly as it was written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "assist/names.hpp"

namespace velmora::assist {
namespace {

// Turns a literal backslash-n into a newline. The step past each replacement keeps the new newline
// from being scanned again.
std::string unescape(std::string s) {
    for (std::size_t at = 0; (at = s.find("\\n", at)) != std::string::npos; ++at)
        s.replace(at, 2, "\n");
    return s;
}

// Trims spaces only; tabs are kept.
std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(' ');
    const auto b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Blank parts are dropped and the rest are trimmed, so "a, ,b" split on "," gives {"a", "b"}.
std::vector<std::string> split(const std::string& s, char by) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, by))
        if (!trim(part).empty()) out.push_back(trim(part));
    return out;
}

// line and what name the case in failure traces. in and out are parallel lists of texts. When
// restored is absent, an answer is expected to restore to an empty string.
struct Case {
    int line = 0;
    std::string what;
    DraftPeople draft;
    std::vector<std::string> in, out;
    std::optional<std::string> answer, restored;
};

struct CaseFile {
    std::vector<Person> people;
    std::vector<Case> cases;
};

// The file is line-based, in the form "key rest", with the rest unescaped. If the file is missing,
// the EXPECT records a failure and an empty file comes back, which the calling test's ASSERT then
// stops on.
CaseFile load() {
    CaseFile file;
    std::ifstream in(std::filesystem::path(VELMORA_TEST_DATA_DIR) / "assist" / "names.cases");
    EXPECT_TRUE(in.good()) << "names.cases not found";
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line.starts_with("#")) continue;
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : unescape(line.substr(space + 1));
        if (key == "person") {
            std::istringstream words(rest);
            std::string id, kind;
            words >> id >> kind;
            std::string names;
            // What follows the id and the kind is a list of names split on "|". Any kind other
            // than student or family becomes staff.
            std::getline(words, names);
            Person p{id,
                     kind == "student"  ? Person::Kind::student
                     : kind == "family" ? Person::Kind::family
                                        : Person::Kind::staff,
                     {}};
            for (auto& n : split(names, '|')) p.names.push_back(n);
            file.people.push_back(std::move(p));
        } else if (key == "case") {
            // A "case" line opens a new case. Every later key except "person" attaches to the last
            // case opened, and such a key before any case is reported.
            file.cases.push_back(Case{number, rest, {}, {}, {}, {}, {}});
        } else if (file.cases.empty()) {
            ADD_FAILURE() << "names.cases:" << number << ": '" << key << "' before any case";
        } else if (key == "draft") {
            Case& c = file.cases.back();
            std::istringstream fields(rest);
            // Fields are read as name=value words. The pseudonym is then taken as everything after
            // "pseudonym=", so it may hold spaces: "student=p1 family=p2,p3 pseudonym=the child"
            // gives the pseudonym "the child".
            for (std::string field; fields >> field;) {
                const auto eq = field.find('=');
                const std::string name = field.substr(0, eq), value = field.substr(eq + 1);
                if (name == "student") c.draft.student_id = value;
                if (name == "family") c.draft.family = split(value, ',');
                if (name == "team") c.draft.team = split(value, ',');
            }
            if (const auto p = rest.find("pseudonym="); p != std::string::npos)
                c.draft.pseudonym = rest.substr(p + 10);
        } else if (key == "in") {
            file.cases.back().in.push_back(rest);
        } else if (key == "out") {
            file.cases.back().out.push_back(rest);
        } else if (key == "answer") {
            file.cases.back().answer = rest;
        } else if (key == "restored") {
            file.cases.back().restored = rest;
        } else {
            ADD_FAILURE() << "names.cases:" << number << ": unknown key '" << key << "'";
        }
    }
    return file;
}

TEST(AssistNames, HardCasesOfTheCaseFile) {
    const CaseFile file = load();
    ASSERT_FALSE(file.cases.empty());
    const NameIndex index(file.people);
    for (const Case& c : file.cases) {
        SCOPED_TRACE("names.cases:" + std::to_string(c.line) + " " + c.what);
        // All of a case's texts go through one redaction together, as the remover receives them.
        const Redaction r = redact(index, c.draft, c.in);
        EXPECT_EQ(r.texts, c.out);
        // Each redacted text must restore to its input exactly.
        for (std::size_t i = 0; i < c.in.size(); ++i) EXPECT_EQ(r.restore(r.texts[i]), c.in[i]);
        if (c.answer) {
            EXPECT_EQ(r.restore(*c.answer), c.restored.value_or(""));
        }
    }
}

// ---------------------------------------------------------------- generated cases

// Names and filler words are built from syllables; letters with accents fold to their plain
// letter, which is what the check below compares (independently of the remover's folding).
const std::vector<std::pair<std::string, char>> kAccented = {
    {"á", 'a'}, {"é", 'e'}, {"í", 'i'}, {"ó", 'o'}, {"ú", 'u'}, {"ñ", 'n'}, {"ç", 'c'},
    {"Á", 'a'}, {"É", 'e'}, {"Ö", 'o'}, {"ü", 'u'}, {"ã", 'a'}, {"ê", 'e'}};

// Folds only the accents in kAccented, trying those multi-byte sequences before single bytes, and
// lowercases the other bytes: "ZÉta" becomes "zeta".
std::string plain(const std::string& word) {
    std::string out;
    for (std::size_t i = 0; i < word.size();) {
        bool matched = false;
        for (const auto& [accented, letter] : kAccented)
            if (word.compare(i, accented.size(), accented) == 0) {
                out.push_back(letter);
                i += accented.size();
                matched = true;
                break;
            }
        if (!matched)
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(word[i++]))));
    }
    return out;
}

// The words of a text as the check sees them: runs of anything but spaces, punctuation and
// apostrophes.
std::vector<std::string> plain_words(std::string text) {
    // The three-byte curly apostrophe becomes "'" before splitting, so "Zaki’s" gives the words
    // "zaki" and "s".
    for (std::size_t at = 0; (at = text.find("’", at)) != std::string::npos;)
        text.replace(at, 3, "'");
    std::vector<std::string> out;
    std::string word;
    for (char ch : text) {
        // The hyphen is a separator, so "Zaba-Xolu" is checked as two words.
        if (std::string_view(" \n.,;:!?()[]'-").find(ch) != std::string_view::npos) {
            if (!word.empty()) out.push_back(plain(word));
            word.clear();
        } else {
            word.push_back(ch);
        }
    }
    if (!word.empty()) out.push_back(plain(word));
    return out;
}

class Generator {
  public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    // Gives a value from 0 to n-1; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // A word of two or three syllables, maybe accented; names start with "z", "x" or "q",
    // filler with other letters, so no filler word is a name by chance.
    std::string word(bool name) {
        static const std::vector<std::string> starts = {"z", "x", "q"};
        static const std::vector<std::string> others = {"b", "d", "f", "g", "k", "l",
                                                        "m", "p", "r", "s", "t", "v"};
        static const std::vector<std::string> vowels = {"a", "e", "i", "o", "u"};
        // Name words start with z, x or q and filler words with another consonant. Accented vowels
        // appear one time in four and come only from the first seven, lowercase, entries.
        std::string w = name ? starts[pick(3)] : others[pick(12)];
        const int syllables = 2 + pick(2);
        for (int s = 0; s < syllables; ++s) {
            if (s > 0) w += others[pick(12)];
            w += pick(4) == 0 ? kAccented[pick(7)].first : vowels[pick(5)];
        }
        return w;
    }

    std::string name() {
        // One name in six is hyphenated, one in six is two words, and the rest are one word.
        switch (pick(6)) {
            case 0:
                return word(true) + "-" + word(true);
            case 1:
                return word(true) + " " + word(true);
            default:
                return word(true);
        }
    }

    // The name as someone might type it: another case, accents left off, a possessive.
    std::string typed(const std::string& name) {
        std::string t;
        // Case 0 uppercases byte by byte, so multi-byte accented letters keep their case. Case 1
        // strips accents and lowercases. Otherwise only a leading ASCII letter is capitalized. One
        // time in six each, a straight or curly "'s" is added.
        switch (pick(4)) {
            case 0:
                for (char ch : name)
                    t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
                break;
            case 1:
                t = plain(name);
                break;
            default:
                t = name;
                if (!t.empty() && t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 32);
        }
        const int end = pick(6);
        if (end == 0) t += "'s";
        if (end == 1) t += "’s";
        return t;
    }

  private:
    std::mt19937 rng_;
};

TEST(AssistNames, GeneratedNamesNeverSurviveAndEchoesComeBackExactly) {
    // The seed is fixed, so every run builds the same 3000 organizations and texts.
    Generator gen(20261215);
    for (int round = 0; round < 3000; ++round) {
        std::vector<Person> people;
        std::set<std::string> name_words;  // plain, of every name the organization holds
        // Each organization has 2 to 9 people, each with two or three names, so the ids "p0" and
        // "p1" used in the draft always exist.
        const int count = 2 + gen.pick(8);
        for (int i = 0; i < count; ++i) {
            Person p{"p" + std::to_string(i),
                     static_cast<Person::Kind>(gen.pick(3)),
                     {gen.name(), gen.name()}};
            if (gen.pick(3) == 0) p.names.push_back(gen.name());
            for (const auto& n : p.names)
                for (const auto& w : plain_words(n)) name_words.insert(w);
            people.push_back(std::move(p));
        }
        const NameIndex index(people);
        DraftPeople draft;
        draft.student_id = "p0";
        draft.family = {"p1"};

        std::vector<std::string> texts(2);
        std::set<std::string> filler;
        for (auto& text : texts) {
            const int words = 5 + gen.pick(40);
            for (int w = 0; w < words; ++w) {
                // One separator in eight is ". ", so sentence boundaries fall next to names.
                if (w > 0) text += gen.pick(8) == 0 ? ". " : " ";
                if (gen.pick(4) == 0) {
                    // A name may belong to anyone in the organization, not only the people in the
                    // draft.
                    const Person& p = people[gen.pick(count)];
                    text += gen.typed(p.names[gen.pick(static_cast<int>(p.names.size()))]);
                } else if (gen.pick(10) == 0) {
                    // a name inside a longer word is no name ("Al" in "Alabama")
                    const auto word =
                        plain_words(people[gen.pick(count)].names[0]).front() + "ville";
                    filler.insert(word);
                    text += word;
                } else {
                    const auto word = gen.word(false);
                    filler.insert(plain(word));
                    text += word;
                }
            }
        }

        // Three things are checked for each text: no plain word of the output is a name word,
        // every filler word of the input is still there, and restoring gives back the input byte
        // for byte.
        const Redaction r = redact(index, draft, texts);
        for (std::size_t t = 0; t < texts.size(); ++t) {
            SCOPED_TRACE("round " + std::to_string(round) + ": " + texts[t] + "\n→ " + r.texts[t]);
            std::set<std::string> left;
            for (const auto& w : plain_words(r.texts[t])) {
                // ASSERT stops the test at the first failure; the trace shows the round and both
                // texts.
                ASSERT_FALSE(name_words.contains(w)) << "a name survived: " << w;
                left.insert(w);
            }
            for (const auto& w : plain_words(texts[t]))
                if (filler.contains(w)) {
                    ASSERT_TRUE(left.contains(w)) << "a word that is no name was removed: " << w;
                }
            ASSERT_EQ(r.restore(r.texts[t]), texts[t]);
        }
    }
}

TEST(AssistNames, FoldingComparesCaseAccentsAndMarksAlike) {
    const std::vector<std::pair<std::string, std::string>> same = {
        {"José", "JOSE"}, {"Ñúñez", "nunez"},   {"Straße", "STRASSE"},
        {"مُحَمَّد", "محمد"}, {"ＭＡＹＡ", "maya"}, {"Łukasz", "łukasz"}};
    // Each pair differs only in case, accents, combining marks or character width, and the pairs
    // must fold equal.
    for (const auto& [a, b] : same) EXPECT_EQ(fold(a), fold(b)) << a << " / " << b;
    // Folding must not shorten words, so a short name does not equal a longer word that begins
    // with it.
    EXPECT_NE(fold("Al"), fold("Alabama"));
}

}  // namespace
}  // namespace velmora::assist
