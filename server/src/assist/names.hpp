#pragma once
// Removing people's names from text before it leaves the server, and putting them back.
//
// Names are compared folded: compatibility-decomposed (NFKD), combining marks dropped, case
// folded, and a few letters that Arabic-script spellings use interchangeably made one. Text
// is cut into words of letters, marks and digits; a name matches whole words only ("Al" never
// inside "Alabama"), and a name of several words matches across the spaces, hyphens,
// apostrophes or dots between them. Scripts written without spaces (Han, kana, Hangul) have
// one word per character, so a name in them matches wherever its characters stand together.
// Whatever follows a name stays outside it ("Maya's" keeps its "'s").
//
// Every distinct spelling of a person found in the texts becomes one placeholder
// ("[Student]", "[Parent 1]", "[Staff 2]", "[Student 3]"), the same in every text of one
// request, and restore() puts the spelling back wherever the answer holds that placeholder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::assist {

// The folded form of a text, as names are compared.
std::string fold(std::string_view utf8);

// One person of the organization and the names they are known by: a student's first, last
// and preferred names; anyone else's full name.
struct Person {
    std::string id;
    enum class Kind : std::uint8_t { student, family, staff } kind = Kind::staff;
    std::vector<std::string> names;
    // Match each name only as a whole, not its words alone: a placeholder name such as
    // "Student A" is not a name in "the student".
    bool whole_names_only = false;
};

// Every name of an organization, ready to be looked up word by word. Built once per set of
// names and shared by the requests that need it (it is never changed after construction).
class NameIndex {
  public:
    explicit NameIndex(const std::vector<Person>& people);

    struct Entry {
        std::vector<std::string> words;  // folded
        std::uint32_t person;
    };
    // The names whose first word is `folded_word`, longest first; nullptr when none.
    const std::vector<std::uint32_t>* starting_with(std::string_view folded_word) const;
    const Entry& entry(std::uint32_t i) const { return entries_[i]; }
    std::size_t size() const { return ids_.size(); }
    const std::string& id(std::uint32_t person) const { return ids_[person]; }
    Person::Kind kind(std::uint32_t person) const { return kinds_[person]; }
    std::optional<std::uint32_t> find(std::string_view id) const;

  private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::vector<std::uint32_t>> by_first_word_;
    std::vector<std::string> ids_;
    std::vector<Person::Kind> kinds_;
    std::unordered_map<std::string, std::uint32_t> by_id_;
};

// Who the people around one draft are to it. The linked student and the pseudonym become
// "[Student]", their family "[Parent n]", everyone on staff "[Staff n]", other students
// "[Student n]" (n from 2), numbered in the order they first appear.
struct DraftPeople {
    std::optional<std::string> student_id;
    std::optional<std::string> pseudonym;
    std::vector<std::string> family, team;
};

struct Redaction {
    std::vector<std::string> texts;
    // placeholder → the exact spelling it stands for
    std::vector<std::pair<std::string, std::string>> placeholders;

    // The answer with each of our placeholders replaced by its spelling. A placeholder written
    // with other case, spacing or punctuation inside its brackets is still ours; anything else
    // in brackets, and any name the answer holds on its own, is left as it is.
    std::string restore(std::string_view answer) const;
};

Redaction redact(const NameIndex& index, const DraftPeople& draft,
                 const std::vector<std::string>& texts);

}  // namespace velmora::assist
