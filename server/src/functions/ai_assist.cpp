/*
 * Answers one assistant request about a section of the caller's draft. read_request checks the
 * body and takes out the draft id. read_context then reads, as the caller, the draft's status, its
 * people and the organization's name index. The index is shared through the assistant's NameCache
 * under organization and fingerprint, and the fingerprints the cache already holds are sent along
 * so the database can leave those names out. After the draft is found, the texts are redacted,
 * sent to the model and have their names restored, and each outcome writes one activity entry
 * through record.
 */
#include "functions/ai_assist.hpp"

#include <regex>

namespace velmora::functions {
namespace {

// Shared by the timeout answer and by every other model failure; only "busy" gets a message of its
// own.
constexpr const char* kCouldNotRespond = "The assistant couldn’t respond. Please try again.";

// Refusals stay HTTP 200 so the page shows `message`; `reason` is the code the page can branch on.
Reply refusal(std::string reason, std::string message) {
    return Reply{200,
                 {{"ok", false}, {"reason", std::move(reason)}, {"message", std::move(message)}}};
}

// Accepts only a JSON string of 8-4-4-4-12 hex digits in either case; a null from an absent field
// fails like any other non-string.
bool is_uuid(const nlohmann::json& v) {
    static const std::regex kUuid(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
    return v.is_string() && std::regex_match(v.get<std::string>(), kUuid);
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is two bytes and counts
// as 1. Malformed byte runs are counted the same way without being checked.
std::size_t characters(const std::string& utf8) {
    std::size_t n = 0;
    for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Also true for the empty string, since find_first_not_of then returns npos.
bool blank(const std::string& s) {
    return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The request, checked; a refusal naming what is wrong otherwise.
std::variant<assist::Request, Reply> read_request(const nlohmann::json& body, std::string& id) {
    const auto invalid = [](std::string message) { return refusal("invalid", std::move(message)); };
    if (!body.is_object()) return invalid("The request must be a JSON object.");
    // An absent key and an explicit null both come back as JSON null, so every check below treats
    // them alike.
    const auto field = [&](const char* name) {
        return body.contains(name) ? body[name] : nlohmann::json();
    };
    if (!is_uuid(field("workspaceId"))) return invalid("Choose one of your drafts.");
    // id is filled as soon as workspaceId is valid; the caller reads it only when a Request comes
    // back.
    id = field("workspaceId").get<std::string>();
    assist::Request r;
    const auto task = field("task");
    if (!task.is_string() || !assist::is_task(task.get<std::string>()))
        return invalid(
            "The assistant can draft, improve, write a progress narrative or a family summary.");
    r.task = task.get<std::string>();
    const auto type = field("sectionType");
    if (!type.is_string() || !assist::is_section_type(type.get<std::string>()))
        return invalid("That isn’t a section an IEP draft has.");
    r.section_type = type.get<std::string>();
    // notes and currentText are optional and each is limited on its own; a null or absent one
    // leaves its field empty.
    for (auto [name, out] :
         {std::pair{"notes", &r.notes}, std::pair{"currentText", &r.current_text}}) {
        const auto v = field(name);
        if (v.is_null()) continue;
        if (!v.is_string()) return invalid(std::string(name) + " must be text.");
        *out = v.get<std::string>();
        // The limit counts characters, not bytes: 20,000 three-byte characters pass, though they
        // take 60,000 bytes.
        if (characters(*out) > assist::kMaxTextChars)
            return invalid(
                "The assistant takes at most 20,000 characters of a section’s text and "
                "20,000 of its notes. Shorten them and try again.");
    }
    const auto language = field("targetLanguage");
    if (!language.is_null()) {
        if (!language.is_string() || !assist::language_name(language.get<std::string>()))
            return invalid("That language isn’t one Velmora offers.");
        r.target_language = language.get<std::string>();
    } else if (r.task == "parent_summary") {
        r.target_language = "en";
    }
    // Only "draft" may start from nothing; text made only of spaces, tabs or line breaks counts as
    // nothing.
    if (r.task != "draft" && blank(r.notes) && blank(r.current_text))
        return invalid("Write something in the section or its notes first.");
    return r;
}

// "students" rows are arrays whose first element is kept as given and whose elements 1 to 3 are
// names, with empty ones dropped. "people" rows take element 1 as their one name and are family
// only when element 2 is exactly true. Rows too short are skipped silently.
std::vector<assist::Person> people_of(const nlohmann::json& doc) {
    std::vector<assist::Person> people;
    const auto text = [](const nlohmann::json& v) {
        return v.is_string() ? v.get<std::string>() : std::string();
    };
    if (doc.contains("students") && doc["students"].is_array())
        for (const auto& s : doc["students"]) {
            if (!s.is_array() || s.size() < 4) continue;
            assist::Person p{text(s[0]), assist::Person::Kind::student, {}};
            for (int i = 1; i <= 3; ++i)
                if (!text(s[i]).empty()) p.names.push_back(text(s[i]));
            people.push_back(std::move(p));
        }
    if (doc.contains("people") && doc["people"].is_array())
        for (const auto& s : doc["people"]) {
            if (!s.is_array() || s.size() < 3) continue;
            people.push_back(
                {text(s[0]),
                 s[2] == true ? assist::Person::Kind::family : assist::Person::Kind::staff,
                 {text(s[1])}});
        }
    return people;
}

// Non-string entries are dropped, and anything that is not an array gives an empty list.
std::vector<std::string> ids_of(const nlohmann::json& list) {
    std::vector<std::string> out;
    if (list.is_array())
        for (const auto& v : list)
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// The draft's context as the caller may have it, with the organization's name index.
struct Context {
    // Only when status is "ok" are the other fields filled.
    std::string status, org;
    assist::DraftPeople people;
    std::shared_ptr<const assist::NameIndex> names;
};

// The first attempt sends the cached fingerprints, and the answer then carries "students" only
// when the names must be built afresh. If it carries none and the cache has since let that entry
// go, find returns null. The second attempt then sends an empty list, so the names come back in
// full.
Result<Context> read_context(FunctionContext& ctx, const std::string& id,
                             assist::NameCache& cache) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The second attempt asks for the names again, should the cache have let them go.
        const nlohmann::json known =
            attempt == 0 ? nlohmann::json(cache.fingerprints()) : nlohmann::json::array();
        auto row = ctx.as_caller(
            "select private.assist_context($1::uuid, "
            "array(select jsonb_array_elements_text($2::jsonb)))::text",
            {id, known.dump()});
        if (!row) return row.error();
        // Parsing does not throw. An empty result becomes "{}", which has no status, so it reads
        // as "missing" and the caller answers not_found.
        const auto doc = nlohmann::json::parse(row->value_or("{}"), nullptr, false);
        if (!doc.is_object()) return Error{"ai-assist", "the draft's context could not be read"};
        Context c;
        c.status = doc.value("status", "missing");
        // A status other than "ok" (such as "role") goes back without names, and the caller turns
        // it into a refusal.
        if (c.status != "ok") return c;
        c.org = doc.value("org_id", "");
        const std::string fingerprint = doc.value("fingerprint", "");
        if (doc.contains("student_id") && doc["student_id"].is_string())
            c.people.student_id = doc["student_id"].get<std::string>();
        if (doc.contains("pseudonym") && doc["pseudonym"].is_string())
            c.people.pseudonym = doc["pseudonym"].get<std::string>();
        c.people.family = ids_of(doc.value("family", nlohmann::json()));
        c.people.team = ids_of(doc.value("team", nlohmann::json()));
        // Whether "students" is present decides between building and caching a fresh index and
        // reusing the cached one.
        if (doc.contains("students")) {
            c.names = std::make_shared<const assist::NameIndex>(people_of(doc));
            cache.put(c.org, fingerprint, c.names);
        } else {
            c.names = cache.find(c.org, fingerprint);
        }
        // A null index falls through to the next attempt, and after two attempts to the error.
        if (c.names) return c;
    }
    return Error{"ai-assist", "the organization's names could not be read"};
}

void record(FunctionContext& ctx, const std::string& id, const assist::Request& r,
            std::string_view outcome) {
    // The entry is the record that text went out (or was about to): a failure to write it is
    // logged by the caller's transaction and does not change the answer.
    (void)ctx.as_caller("select private.record_assist($1::uuid, $2, $3, $4)",
                        {id, r.task, r.section_type, std::string(outcome)});
}

}  // namespace

Result<Reply> ai_assist(const nlohmann::json& body, FunctionContext& ctx,
                        const assist::Assistant& assistant) {
    std::string id;
    auto request = read_request(body, id);
    // A refusal from the checks is the whole answer, and nothing is recorded for it.
    if (auto* reply = std::get_if<Reply>(&request)) return std::move(*reply);
    const assist::Request& r = std::get<assist::Request>(request);

    auto context = read_context(ctx, id, *assistant.names);
    if (!context) return context.error();
    if (context->status == "role")
        return refusal("forbidden", "The drafting assistant is for special education staff.");
    if (context->status != "ok")
        return refusal("not_found",
                       "This draft isn’t available. It may have expired or been deleted.");

    // This comes after the draft check, so only a caller whose draft was found learns that no
    // model is set up; the attempt is still recorded.
    if (!assistant.model) {
        record(ctx, id, r, "not_configured");
        return refusal("not_configured",
                       "The drafting assistant isn’t set up on this server yet. Ask your "
                       "administrator to connect one.");
    }

    // texts[0] is the notes and texts[1] the current text, in the order they are passed here; only
    // the redacted forms reach the prompt.
    const assist::Redaction redaction =
        assist::redact(*context->names, context->people, {r.notes, r.current_text});
    const assist::ModelAnswer answer =
        assistant.model->complete(assist::prompt(r, redaction.texts[0], redaction.texts[1]));
    if (!answer.ok) {
        // Busy and timeout keep their own reasons; any other failure is recorded and answered as
        // "failed".
        const char* reason = answer.failure == assist::ModelFailure::busy      ? "busy"
                             : answer.failure == assist::ModelFailure::timeout ? "timeout"
                                                                               : "failed";
        record(ctx, id, r, reason);
        return refusal(reason, answer.failure == assist::ModelFailure::busy
                                   ? "The assistant is busy. Please try again in a moment."
                                   : kCouldNotRespond);
    }
    record(ctx, id, r, "ok");
    // The model's answer gets the names back through the same redaction that removed them.
    return Reply{200, {{"ok", true}, {"text", redaction.restore(answer.text)}}};
}

}  // namespace velmora::functions
