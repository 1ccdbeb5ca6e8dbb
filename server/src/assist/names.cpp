/*
 * Finds people's names in free text and swaps them for bracketed placeholders, then puts the
 * original spellings back into the model's answer. Text is split into words, and each word is
 * folded: compatibility-decomposed, marks dropped, Arabic letter variants merged, case-folded.
 * This lets names match across accents and case. NameIndex stores each person's names as folded
 * word sequences, grouped by first word with the longest first. redact() runs one Redactor over
 * all texts of a request, so a spelling gets the same placeholder in each. restore() maps
 * placeholders back by their normalized label, and placeholders already in the texts are reserved
 * first so new ones never collide with them.
 */
#include "assist/names.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_set>

namespace velmora::assist {
namespace {

// Letters that Arabic-script names are spelled with interchangeably: alef maksura and Farsi
// yeh as yeh, teh marbuta as heh, keheh as kaf. Hamza and vowel marks go with the marks.
UChar32 same_letter(UChar32 c) {
    switch (c) {
        case 0x0649:  // alef maksura
        case 0x06CC:  // farsi yeh
            return 0x064A;
        case 0x0629:  // teh marbuta
            return 0x0647;
        case 0x06A9:  // keheh
            return 0x0643;
        default:
            return c;
    }
}

// Applied after NFKD decomposition, so an accented letter loses its accent mark and folds like the
// bare letter.
bool dropped_in_folding(UChar32 c) {
    const auto mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_MN_MASK | U_GC_ME_MASK | U_GC_CF_MASK)) != 0 || c == 0x0640;  // tatweel
}

// One code point folded, cached per thread: text is mostly a few hundred distinct letters.
const std::string& fold_code_point(UChar32 c) {
    // thread_local needs no lock. Each thread's cache grows with the distinct code points it has
    // seen and is never trimmed.
    thread_local std::unordered_map<UChar32, std::string> cache;
    auto it = cache.find(c);
    if (it != cache.end()) return it->second;
    std::string out;
    // ASCII skips ICU entirely; only A to Z change.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    } else {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
        icu::UnicodeString decomposed;
        if (U_SUCCESS(status)) decomposed = nfkd->normalize(icu::UnicodeString(c), status);
        // If ICU cannot normalize, the code point is kept undecomposed and is still stripped and
        // case-folded below.
        if (U_FAILURE(status)) decomposed = icu::UnicodeString(c);
        icu::UnicodeString kept;
        for (int32_t i = 0; i < decomposed.length();) {
            const UChar32 d = decomposed.char32At(i);
            i += U16_LENGTH(d);
            if (!dropped_in_folding(d)) kept.append(same_letter(d));
        }
        kept.foldCase(U_FOLD_CASE_DEFAULT);
        kept.toUTF8String(out);
    }
    return cache.emplace(c, std::move(out)).first->second;
}

// A negative value is next_code_point's malformed sequence. Letters, marks and decimal digits
// count, so a combining mark continues its word instead of splitting it.
bool is_word_char(UChar32 c) {
    if (c < 0) return false;
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == 0x200C || c == 0x200D) return true;  // joiners inside Persian and Indic words
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

// Scripts written without spaces between words: each character is a word of its own.
bool one_word_per_char(UChar32 c) {
    // Code points below U+2E80 are answered without an ICU call; the Han, kana and Hangul ranges
    // all lie above it.
    if (c < 0x2E80) return false;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    return U_SUCCESS(status) && (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA ||
                                 script == USCRIPT_KATAKANA || script == USCRIPT_HANGUL);
}

// Arabic-script words take a one-letter conjunction or preposition in front (wa-, fa-, bi-,
// li-, ka-): "ومحمد" is "and Muhammad".
bool is_arabic_proclitic(UChar32 c) {
    return c == 0x0648 || c == 0x0641 || c == 0x0628 || c == 0x0644 || c == 0x0643;
}

// begin and end index the original text so a match can be replaced byte for byte; folded is what
// gets compared.
struct Word {
    std::size_t begin = 0, end = 0;  // bytes of the original text
    std::string folded;
    bool per_char = false;
    std::size_t clitic_bytes = 0;  // an Arabic proclitic in front: its length in bytes
    std::string without_clitic;    // folded, when clitic_bytes > 0
};

// U8_NEXT advances past at least one byte even for a malformed sequence, so callers' scans always
// move forward.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
    UChar32 c = 0;
    auto pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(pos);
    return c;  // negative for a malformed sequence
}

// A word is a run of word characters. A spaceless-script character always stands alone and also
// ends the run before it: two Han characters give two words, and "Ana" followed by a Han character
// gives "ana" and then that character.
std::vector<Word> words_of(std::string_view text) {
    std::vector<Word> words;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const UChar32 c = next_code_point(text, i);
        if (!is_word_char(c)) continue;
        Word w;
        w.begin = start;
        if (one_word_per_char(c)) {
            w.per_char = true;
            w.end = i;
            w.folded = fold_code_point(c);
            words.push_back(std::move(w));
            continue;
        }
        w.folded = fold_code_point(c);
        std::size_t count = 1;
        UChar32 first = c;
        std::size_t first_end = i;
        while (i < text.size()) {
            std::size_t at = i;
            const UChar32 d = next_code_point(text, at);
            if (!is_word_char(d) || one_word_per_char(d)) break;
            w.folded += fold_code_point(d);
            i = at;
            ++count;
        }
        w.end = i;
        if (w.folded.empty()) continue;  // nothing but marks
        // Three or more characters are required, so a two-letter word is never read as a proclitic
        // plus one letter. The stripped form is the folded word minus the fold of its first
        // letter.
        if (count >= 3 && is_arabic_proclitic(first)) {
            w.clitic_bytes = first_end - start;
            w.without_clitic = w.folded.substr(fold_code_point(first).size());
        }
        words.push_back(std::move(w));
    }
    return words;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is the number of code
// points.
std::size_t code_points(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }));
}

// What may stand between the words of one name: a space, a hyphen, an apostrophe, a dot or a
// middle dot, at most three of them; nothing at all between characters of a spaceless script.
bool joins_words(std::string_view between, bool per_char) {
    // An empty gap joins only two spaceless-script characters. A Latin word run straight into a
    // Han character does not continue a name, and a name never continues across a line break.
    if (between.empty()) return per_char;
    std::size_t i = 0, count = 0;
    while (i < between.size()) {
        const UChar32 c = next_code_point(between, i);
        const bool joiner = c == '-' || c == '\'' || c == '.' || c == 0x2010 || c == 0x2011 ||
                            c == 0x2019 || c == 0x02BC || c == 0x00B7 || c == 0x30FB ||
                            (c >= 0 && u_isUWhiteSpace(c) && c != '\n' && c != '\r');
        if (!joiner || ++count > 3) return false;
    }
    return true;
}

// Words that are part of many surnames but no one's name alone.
bool is_particle(std::string_view folded) {
    // Compared with folded words, so every entry is lowercase and unaccented.
    static const std::unordered_set<std::string_view> particles = {
        "de",  "del",  "della", "la",  "las", "los", "le",  "les", "da",  "das", "do",
        "dos", "di",   "du",    "van", "von", "der", "den", "ten", "ter", "el",  "al",
        "bin", "bint", "ibn",   "ben", "abu", "y",   "e",   "st",  "mc",  "mac", "o"};
    return particles.contains(folded);
}

// What identifies a placeholder whatever the model did to its spelling: its letters and
// digits, folded ("[parent-1]", "[ Parent 1 ]" and "[Parent1]" are "[Parent 1]").
std::string normalized_label(std::string_view inside_brackets) {
    // Folding first makes case and accents irrelevant. Only word characters are kept after that,
    // so spaces, hyphens and other punctuation vanish.
    const std::string folded = fold(inside_brackets);
    std::string out;
    std::size_t i = 0;
    while (i < folded.size()) {
        const std::size_t start = i;
        if (is_word_char(next_code_point(folded, i))) out.append(folded, start, i - start);
    }
    return out;
}

// Each "[...]" of a text, as normalized_label() reads what is inside.
template <typename Visit>
void each_bracket(std::string_view text, Visit visit) {
    // Skips a bracket when another "[" or a line break comes before its "]", or when it spans more
    // than 64 bytes. The scan resumes at that character, so in "[a [b]" only "[b]" is visited.
    std::size_t pos = 0;
    while ((pos = text.find('[', pos)) != std::string_view::npos) {
        const std::size_t close = text.find_first_of("[]\n", pos + 1);
        if (close == std::string_view::npos) return;
        if (text[close] != ']' || close - pos > 64) {
            pos = close;
            continue;
        }
        visit(pos, close + 1, text.substr(pos + 1, close - pos - 1));
        pos = close + 1;
    }
}

}  // namespace

// Malformed bytes are dropped rather than passed through.
std::string fold(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const UChar32 c = next_code_point(utf8, i);
        if (c >= 0) out += fold_code_point(c);
    }
    return out;
}

// Each person gets a dense number that indexes ids_ and kinds_, and every entry is a word sequence
// pointing at that number. `seen` keeps one entry per distinct sequence per person, but two people
// may share a sequence.
NameIndex::NameIndex(const std::vector<Person>& people) {
    ids_.reserve(people.size());
    kinds_.reserve(people.size());
    for (const Person& p : people) {
        const auto person = static_cast<std::uint32_t>(ids_.size());
        ids_.push_back(p.id);
        kinds_.push_back(p.kind);
        by_id_.emplace(p.id, person);
        std::set<std::vector<std::string>> seen;
        const auto add = [&](std::vector<std::string> words) {
            if (words.empty() || !seen.insert(words).second) return;
            entries_.push_back({std::move(words), person});
        };
        for (const std::string& name : p.names) {
            const std::vector<Word> words = words_of(name);
            if (words.empty()) continue;
            std::vector<std::string> whole;
            for (const Word& w : words) whole.push_back(w.folded);
            add(whole);
            // Single-word names and people marked whole_names_only add no separate parts.
            if (words.size() < 2 || p.whole_names_only) continue;
            // The parts of a name of several words are names too ("Mary-Jane", "Ana María
            // Rodríguez López"); a full name's first word always, later ones unless they are
            // only a particle.
            for (std::size_t k = 0; k < words.size(); ++k) {
                const Word& w = words[k];
                // Parts from spaceless scripts and one-letter parts are never added alone.
                if (w.per_char || code_points(w.folded) < 2) continue;
                // A particle is dropped unless it is a non-student's first word. For a staff
                // member "Van Nguyen", both "van" and "nguyen" are added. For a student with that
                // name, only "nguyen" is added.
                const bool given = k == 0 && p.kind != Person::Kind::student;
                if (!given && is_particle(w.folded)) continue;
                add({w.folded});
            }
        }
    }
    // Groups entries by first word. The stable sort puts longer sequences first and keeps
    // insertion order among equal lengths, which lets Redactor::find stop early.
    for (std::uint32_t i = 0; i < entries_.size(); ++i)
        by_first_word_[entries_[i].words.front()].push_back(i);
    for (auto& [word, list] : by_first_word_)
        std::stable_sort(list.begin(), list.end(), [this](std::uint32_t a, std::uint32_t b) {
            return entries_[a].words.size() > entries_[b].words.size();
        });
}

// The pointer stays valid as long as the index; it is nullptr when no entry starts with that word.
const std::vector<std::uint32_t>* NameIndex::starting_with(std::string_view folded_word) const {
    auto it = by_first_word_.find(std::string(folded_word));
    return it == by_first_word_.end() ? nullptr : &it->second;
}

// Maps a person id to its dense number, or nullopt for an unknown id.
std::optional<std::uint32_t> NameIndex::find(std::string_view id) const {
    auto it = by_id_.find(std::string(id));
    if (it == by_id_.end()) return std::nullopt;
    return it->second;
}

namespace {

// The order is a priority. Among matches of equal length the smaller relation wins, so the draft's
// student beats family, then team, other students, other families and staff.
enum class Relation : std::uint8_t { student, family, team, other_student, other_family, staff };

struct Match {
    std::size_t begin = 0, end = 0;  // bytes of the text
    const NameIndex* index = nullptr;
    std::uint32_t person = 0;
};

// Holds the state of one redaction: a label per person, a placeholder per spelling, and every
// normalized label in use. redact() builds a fresh one per call, so numbering starts anew for each
// request.
class Redactor {
  public:
    Redactor(const NameIndex& org, const NameIndex& own, const DraftPeople& draft)
        : org_(org), own_(own), draft_(draft) {
        for (const auto& id : draft.family) family_.insert(id);
        for (const auto& id : draft.team) team_.insert(id);
    }

    // own_ holds only the pseudonym, so any match from it is the student. Otherwise the draft's
    // ids decide first and the person's kind only after that.
    Relation relation(const NameIndex* index, std::uint32_t person) const {
        if (index == &own_) return Relation::student;
        const std::string& id = index->id(person);
        if (draft_.student_id && *draft_.student_id == id) return Relation::student;
        if (family_.contains(id)) return Relation::family;
        if (team_.contains(id)) return Relation::team;
        switch (index->kind(person)) {
            case Person::Kind::student:
                return Relation::other_student;
            case Person::Kind::family:
                return Relation::other_family;
            default:
                return Relation::staff;
        }
    }

    // Greedy, left to right. At each word the longest name starting there wins, searched in both
    // indexes, with and without an Arabic proclitic. The matched words are consumed, so matches
    // never overlap and come out in text order.
    std::vector<Match> find(std::string_view text) const {
        const std::vector<Word> words = words_of(text);
        std::vector<Match> found;
        for (std::size_t i = 0; i < words.size();) {
            std::optional<Match> best;
            std::size_t best_len = 0;
            Relation best_rel = Relation::staff;
            const auto consider = [&](const NameIndex& index, std::string_view first,
                                      std::size_t skip) {
                const auto* candidates = index.starting_with(first);
                if (!candidates) return;
                for (std::uint32_t e : *candidates) {
                    const NameIndex::Entry& entry = index.entry(e);
                    const std::size_t len = entry.words.size();
                    if (len < best_len) break;  // longest first: nothing longer follows
                    if (i + len > words.size()) continue;
                    bool all = true;
                    // Every later word must equal the entry's word and be joined to the word
                    // before it by what joins_words() allows.
                    for (std::size_t j = 1; j < len && all; ++j) {
                        const Word& prev = words[i + j - 1];
                        const Word& w = words[i + j];
                        all = w.folded == entry.words[j] &&
                              joins_words(text.substr(prev.end, w.begin - prev.end),
                                          prev.per_char && w.per_char);
                    }
                    if (!all) continue;
                    const Relation rel = relation(&index, entry.person);
                    if (len > best_len || rel < best_rel) {
                        // With a proclitic, skip moves the match start past it, so the proclitic
                        // stays in the text and only the name is replaced.
                        best = Match{words[i].begin + skip, words[i + len - 1].end, &index,
                                     entry.person};
                        best_len = len;
                        best_rel = rel;
                    }
                }
            };
            // own_ is searched first. At equal length and relation the earlier candidate is kept,
            // since only a longer or closer one replaces it.
            for (const NameIndex* index : {&own_, &org_}) {
                consider(*index, words[i].folded, 0);
                if (words[i].clitic_bytes > 0)
                    consider(*index, words[i].without_clitic, words[i].clitic_bytes);
            }
            if (best) {
                found.push_back(*best);
                i += best_len;
            } else {
                ++i;
            }
        }
        return found;
    }

    // The placeholder of one spelling of a person: the same for the same spelling in every
    // text of the request, different for everything else.
    std::string placeholder(const Match& m, std::string_view spelling) {
        const auto key = std::make_pair(m.index, m.person);
        auto& spellings = spellings_[key];
        for (const auto& [s, p] : spellings)
            if (s == spelling) return p;
        auto label = labels_.find(key);
        if (label == labels_.end()) label = labels_.emplace(key, new_label(m)).first;
        // Further spellings of one person take a letter ("[Student b]"): labels end in a
        // number or a word, so no two placeholders read alike once normalized.
        std::string candidate;
        // For example, the student's first spelling tries "[Student]". If a text already held
        // "[student]", that form is taken, so the loop moves to n = 1 and gives "[Student b]".
        for (std::size_t n = spellings.size();; ++n) {
            candidate = "[" + label->second + suffix(n) + "]";
            if (taken_.insert(normalized_label(candidate)).second) break;
        }
        spellings.emplace_back(std::string(spelling), candidate);
        placeholders_.emplace_back(candidate, std::string(spelling));
        return candidate;
    }

    // redact() calls this for every text before any replacement, so a placeholder a text already
    // contains is never given to a name.
    void reserve_existing(std::string_view text) {
        each_bracket(text, [this](std::size_t, std::size_t, std::string_view inside) {
            taken_.insert(normalized_label(inside));
        });
    }

    // Moves the list out, leaving the Redactor's copy moved-from; call it once, after every text
    // is redacted.
    std::vector<std::pair<std::string, std::string>> take_placeholders() {
        return std::move(placeholders_);
    }

  private:
    // Writes n + 1 in letters, base 26 with no zero digit, after a space: 1 gives "b", 25 gives
    // "z", 26 gives "aa". 0 gives nothing, so a person's first spelling has no suffix.
    static std::string suffix(std::size_t n) {
        if (n == 0) return "";
        std::string letters;
        for (++n; n > 0; n = (n - 1) / 26)
            letters.insert(letters.begin(), static_cast<char>('a' + (n - 1) % 26));
        return " " + letters;
    }

    // Numbers count up per relation in the order people are first met, and family and other
    // families share one counter. Other students start at "Student 2", so none reads as the plain
    // "Student".
    std::string new_label(const Match& m) {
        switch (relation(m.index, m.person)) {
            case Relation::student:
                return "Student";
            case Relation::family:
            case Relation::other_family:
                return "Parent " + std::to_string(++parents_);
            case Relation::other_student:
                return "Student " + std::to_string(++students_ + 1);
            default:
                return "Staff " + std::to_string(++staff_);
        }
    }

    const NameIndex& org_;
    const NameIndex& own_;
    const DraftPeople& draft_;
    std::unordered_set<std::string> family_, team_;
    // Keyed by index and person number, since the same number means different people in org_ and
    // own_.
    std::map<std::pair<const NameIndex*, std::uint32_t>, std::string> labels_;
    std::map<std::pair<const NameIndex*, std::uint32_t>,
             std::vector<std::pair<std::string, std::string>>>
        spellings_;
    std::unordered_set<std::string> taken_;
    std::vector<std::pair<std::string, std::string>> placeholders_;
    int parents_ = 0, students_ = 0, staff_ = 0;
};

}  // namespace

// The draft's pseudonym becomes a one-person index of whole names only, searched alongside the
// organization's index. Each text is rebuilt by copying the stretches between matches and
// inserting each match's placeholder. This splicing relies on find() returning ordered,
// non-overlapping matches.
Redaction redact(const NameIndex& index, const DraftPeople& draft,
                 const std::vector<std::string>& texts) {
    std::vector<Person> own;
    if (draft.pseudonym && !draft.pseudonym->empty())
        own.push_back({"", Person::Kind::student, {*draft.pseudonym}, true});
    const NameIndex own_index(own);
    Redactor redactor(index, own_index, draft);
    for (const auto& text : texts) redactor.reserve_existing(text);

    Redaction out;
    out.texts.reserve(texts.size());
    for (const auto& text : texts) {
        std::string result;
        result.reserve(text.size());
        std::size_t at = 0;
        for (const Match& m : redactor.find(text)) {
            result.append(text, at, m.begin - at);
            result +=
                redactor.placeholder(m, std::string_view(text).substr(m.begin, m.end - m.begin));
            at = m.end;
        }
        result.append(text, at, std::string::npos);
        out.texts.push_back(std::move(result));
    }
    out.placeholders = redactor.take_placeholders();
    return out;
}

// Replaces every bracket in the answer whose normalized label is one of ours with the original
// spelling. Other brackets, such as "[date]", stay as written. Each stored placeholder starts with
// "[" and ends with "]", which the substr strips before normalizing.
std::string Redaction::restore(std::string_view answer) const {
    std::unordered_map<std::string, const std::string*> ours;
    for (const auto& [placeholder, spelling] : placeholders) {
        const std::string_view p(placeholder);
        ours.emplace(normalized_label(p.substr(1, p.size() - 2)), &spelling);
    }
    std::string out;
    out.reserve(answer.size());
    std::size_t at = 0;
    each_bracket(answer, [&](std::size_t begin, std::size_t end, std::string_view inside) {
        auto it = ours.find(normalized_label(inside));
        if (it == ours.end()) return;
        out.append(answer.substr(at, begin - at));
        out += *it->second;
        at = end;
    });
    out.append(answer.substr(at));
    return out;
}

}  // namespace velmora::assist
