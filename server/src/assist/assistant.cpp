/*
 * Holds the fixed catalogues the drafting assistant checks requests against, and turns a request
 * into the two chat messages sent to the model. is_task(), is_section_type() and language_name()
 * only answer whether a value is in a catalogue. prompt() accepts any value and falls back for
 * unknown ones: an unknown task gets the family summary, an unknown language gets English, and an
 * unknown section type shows its raw code. NameCache keeps one index per organization in a list
 * ordered most recently used first, guarded by one mutex.
 */
#include "assist/assistant.hpp"

#include <array>
#include <utility>

namespace velmora::assist {
namespace {

struct SectionType {
    std::string_view type, label;
};
// The type is what requests carry; the label is the wording the model sees in the task line.
constexpr std::array<SectionType, 9> kSections = {{
    {"plaafp", "Present levels of academic achievement and functional performance (PLAAFP)"},
    {"annual_goal", "Measurable annual goal"},
    {"objectives", "Short-term objectives / benchmarks"},
    {"accommodations", "Accommodations"},
    {"modifications", "Modifications"},
    {"services", "Services & minutes"},
    {"transition", "Transition plan"},
    {"progress_report", "Progress report narrative"},
    {"parent_summary", "Plain-language summary for family"},
}};

// Codes are matched exactly, case included, so "ES" or "zh-hant" is not found.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kLanguages = {{
    {"en", "English"},
    {"es", "Spanish"},
    {"zh", "Chinese (Simplified)"},
    {"zh-Hant", "Chinese (Traditional)"},
    {"vi", "Vietnamese"},
    {"ar", "Arabic"},
    {"tl", "Tagalog"},
    {"ko", "Korean"},
    {"ru", "Russian"},
    {"ht", "Haitian Creole"},
    {"pt", "Portuguese"},
    {"fr", "French"},
    {"so", "Somali"},
    {"hmn", "Hmong"},
    {"uk", "Ukrainian"},
    {"ps", "Pashto"},
    {"fa", "Persian"},
    {"sw", "Swahili"},
    {"ja", "Japanese"},
    {"hi", "Hindi"},
}};

// An unknown type is echoed back as its own label, so prompt() still has text to show.
std::string_view label_of(std::string_view type) {
    for (const auto& s : kSections)
        if (s.type == type) return s.label;
    return type;
}

}  // namespace

bool is_task(std::string_view task) {
    return task == "draft" || task == "improve" || task == "progress_narrative" ||
           task == "parent_summary";
}

bool is_section_type(std::string_view type) {
    for (const auto& s : kSections)
        if (s.type == type) return true;
    return false;
}

std::optional<std::string_view> language_name(std::string_view code) {
    for (const auto& [c, name] : kLanguages)
        if (c == code) return name;
    return std::nullopt;
}

// The system message sets the rules for every task. The user message holds the task line, then the
// notes, then the current text. "(none)" and "(empty)" stand in for empty input, so the model
// always sees each part named.
std::vector<ChatMessage> prompt(const Request& request, std::string_view notes,
                                std::string_view current_text) {
    std::string system =
        "You help a special education teacher draft one section of an IEP (Individualized "
        "Education Program) or a progress report. Write in a professional, specific and "
        "strengths-based way; goals and objectives are measurable (timeframe, condition, "
        "observable behavior, criterion, how it is measured). Never invent assessment results, "
        "dates or numbers the notes do not give: leave a bracketed blank such as [date] instead. "
        "People are written as placeholders in square brackets, such as [Student], [Parent 1] "
        "or [Staff 2]; keep every placeholder exactly as written, brackets included, and never "
        "replace it with a name. Answer with the text of the section only, without a heading "
        "or remarks.";
    std::string task;
    const std::string label(label_of(request.section_type));
    if (request.task == "draft") {
        task = "Draft the section \"" + label + "\" from the teacher's notes.";
    } else if (request.task == "improve") {
        task = "Improve the section \"" + label +
               "\": make it clearer, more specific and measurable where that applies, and keep "
               "every fact it states.";
    } else if (request.task == "progress_narrative") {
        task =
            "Write the progress report narrative from the teacher's notes and data: the goal, "
            "the progress made, the data, and the next steps.";
    } else {
        // Every task other than the first three ends up here. A missing or unknown language code
        // gives a summary in English.
        const auto language = language_name(request.target_language).value_or("English");
        task = "Write a plain-language summary of this for the student's family, in " +
               std::string(language) +
               ". Use short sentences and everyday words, no jargon or acronyms, and a warm, "
               "respectful tone.";
    }
    std::string user = task + "\n\nTeacher's notes:\n" +
                       (notes.empty() ? std::string("(none)") : std::string(notes)) +
                       "\n\nCurrent text of the section:\n" +
                       (current_text.empty() ? std::string("(empty)") : std::string(current_text));
    return {{"system", std::move(system)}, {"user", std::move(user)}};
}

// Returns an entry and moves it to the front only when both organization and fingerprint match. A
// different fingerprint returns null but keeps the stale entry until put() replaces it. The lookup
// walks the list, which stays short at the default capacity of 32.
std::shared_ptr<const NameIndex> NameCache::find(const std::string& org,
                                                 const std::string& fingerprint) {
    std::lock_guard lock(mutex_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->org != org) continue;
        if (it->fingerprint != fingerprint) return nullptr;
        items_.splice(items_.begin(), items_, it);
        return items_.front().index;
    }
    return nullptr;
}

// Removes any entry of the same organization first, so each organization appears at most once.
// Then it evicts from the back, the least recently used end, until the size fits the capacity.
// With capacity 0 the new entry is evicted at once.
void NameCache::put(const std::string& org, const std::string& fingerprint,
                    std::shared_ptr<const NameIndex> index) {
    std::lock_guard lock(mutex_);
    items_.remove_if([&](const Item& i) { return i.org == org; });
    items_.push_front({org, fingerprint, std::move(index)});
    while (items_.size() > capacity_) items_.pop_back();
}

// Listed most recently used first. The lock keeps the copy consistent with concurrent find() and
// put().
std::vector<std::string> NameCache::fingerprints() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& i : items_) out.push_back(i.fingerprint);
    return out;
}

}  // namespace velmora::assist
