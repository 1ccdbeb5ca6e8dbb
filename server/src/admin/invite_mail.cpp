/*
 * Turns queued invitation-mail jobs into sent emails. parse_invite_job reads a job's JSON payload,
 * render_invite picks the language's texts and builds plain-text and HTML bodies, and
 * InviteMailer::send hands the message to its mailer. deliver_now claims given jobs on the
 * "invite-staff" queue, sends them at once and records each outcome in one transaction. The
 * registered job handler instead checks that the invitation is still open before sending. The
 * texts table is parsed once from embedded JSON and shared read-only by every caller.
 */
#include "admin/invite_mail.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "db/transaction.hpp"
#include "jobs/job_queue.hpp"

namespace velmora::admin {

using text::html_escape;
namespace {

// The included file supplies the JSON literal: an object keyed by language, each value holding
// that language's texts; invite_texts parses it.
constexpr std::string_view kTextsJson =
#include "admin/invite_mail_texts.inc"
    ;

// Each {name} replaced once per occurrence; values are inserted as they are (escape after).
std::string fill(std::string_view text,
                 const std::map<std::string_view, std::string_view>& values) {
    std::string out;
    std::size_t i = 0;
    // Example: "{{org}}" with org "Acme" gives "{Acme}". The first '{' finds "{org" and no match,
    // so it is copied, and the scan resumes one character on. An unknown "{x}" or an unclosed '{'
    // stays literal, and inserted values are never scanned again.
    while (i < text.size()) {
        if (text[i] == '{') {
            const auto close = text.find('}', i);
            if (close != std::string_view::npos) {
                const auto it = values.find(text.substr(i + 1, close - i - 1));
                if (it != values.end()) {
                    out += it->second;
                    i = close + 1;
                    continue;
                }
            }
        }
        out += text[i++];
    }
    return out;
}

// Only these codes add dir="rtl" to the HTML; every other language gets the default direction.
bool right_to_left(std::string_view language) {
    return language == "ar" || language == "fa" || language == "ps";
}

// A missing key and a non-string value both give an empty string, so parse_invite_job's emptiness
// check catches either.
std::string text_of(const nlohmann::json& payload, const char* key) {
    const auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The invitation a worker's job is for is still waiting to be used.
Result<bool> still_open(db::Connection& db, const std::string& invite_id) {
    // The lookup runs in a service-identity transaction, and a failed commit is reported as an
    // error even though the query itself succeeded.
    auto tx = db::Transaction::begin(db, db::Identity::service());
    if (!tx) return tx.error();
    auto r = db.exec(
        "select exists (select 1 from public.invites where id = $1::uuid and revoked_at is null "
        "and accepted_at is null and expires_at > now())",
        {invite_id});
    if (!r) return r.error();
    if (auto c = tx->commit(); !c) return c.error();
    // Postgres renders a true boolean as "t"; any other text counts as closed.
    return r->get(0, 0) == "t";
}

// The session advisory locks of claimed jobs are the connection's until released; a lease
// goes back to the pool without any, whatever happened in between.
struct UnlockAll {
    db::Connection& db;
    // The unlock's result is ignored: a destructor cannot report it.
    ~UnlockAll() { (void)db.exec("select pg_advisory_unlock_all()"); }
};

}  // namespace

Result<InviteMailJob> parse_invite_job(std::string_view payload_json) {
    // Exceptions are disabled here, so malformed JSON becomes a discarded value that fails the
    // object check instead of throwing.
    const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (!payload.is_object()) return Error{"job", "the invitation mail job carries no object"};
    InviteMailJob job{text_of(payload, "invite_id"), text_of(payload, "email"),
                      text_of(payload, "code"),      text_of(payload, "org_name"),
                      text_of(payload, "inviter"),   text_of(payload, "language")};
    // Only these three fields are required; organisation, inviter and language may be empty.
    if (job.invite_id.empty() || job.email.empty() || job.code.empty())
        return Error{"job", "the invitation mail job lacks its invitation, address or code"};
    return job;
}

const std::map<std::string, InviteTexts, std::less<>>& invite_texts() {
    static const auto texts = [] {
        std::map<std::string, InviteTexts, std::less<>> out;
        // The embedded JSON is parsed exactly once, on the first call. A parse error would throw
        // here rather than when later calls arrive.
        const auto all = nlohmann::json::parse(kTextsJson);
        for (const auto& [language, t] : all.items())
            out.emplace(language, InviteTexts{t.value("subject", ""), t.value("intro", ""),
                                              t.value("intro_plain", ""), t.value("action", ""),
                                              t.value("code", ""), t.value("expiry", ""),
                                              t.value("ignore", "")});
        return out;
    }();
    return texts;
}

const InviteTexts& invite_texts_for(std::string_view language) {
    const auto& all = invite_texts();
    const auto it = all.find(language);
    // Unknown languages fall back to "en"; at() throws if the table has no "en" entry.
    return it != all.end() ? it->second : all.at("en");
}

mail::Message render_invite(const InviteMailJob& job, const std::string& app_url,
                            const std::string& from) {
    const bool known = invite_texts().count(job.language) > 0;
    // The fallback also sets the HTML lang attribute, so it always names the language whose texts
    // are used.
    const std::string_view language = known ? std::string_view(job.language) : "en";
    const InviteTexts& t = invite_texts_for(language);
    const std::string link = app_url + "/join?code=" + job.code;
    const std::map<std::string_view, std::string_view> values{
        {"org", job.org_name}, {"inviter", job.inviter}, {"code", job.code}};
    // When there is no inviter name, intro_plain is used so the mail never shows a blank inviter.
    const std::string intro = fill(job.inviter.empty() ? t.intro_plain : t.intro, values);
    const std::string action = fill(t.action, values);
    const std::string code = fill(t.code, values);

    mail::Message m;
    m.from = from;
    m.to = job.email;
    m.subject = fill(t.subject, values);
    m.text = intro + "\n\n" + action + ": " + link + "\n\n" + code + "\n\n" + t.expiry + "\n" +
             t.ignore + "\n";
    // Every text piece and the link are HTML-escaped. The language is inserted unescaped, but it
    // is always a key of the texts table or "en".
    m.html = std::string("<!doctype html><html lang=\"") + std::string(language) + "\"" +
             (right_to_left(language) ? " dir=\"rtl\"" : "") +
             "><body style=\"font-family:sans-serif;color:#1b1f1e\"><p>" + html_escape(intro) +
             "</p><p><a href=\"" + html_escape(link) +
             "\" style=\"display:inline-block;padding:10px 18px;background:#0B4A45;color:#fff;"
             "border-radius:8px;text-decoration:none\">" +
             html_escape(action) + "</a></p><p>" + html_escape(code) +
             "</p><p style=\"color:#5b6664;font-size:13px\">" + html_escape(t.expiry) + " " +
             html_escape(t.ignore) + "</p></body></html>";
    return m;
}

Result<void> InviteMailer::send(const InviteMailJob& job) const {
    return mailer_->send(render_invite(job, settings_.app_url, settings_.from));
}

Result<std::map<std::int64_t, bool>> deliver_now(db::Connection& db,
                                                 const std::vector<std::int64_t>& job_ids,
                                                 const InviteMailer& mailer) {
    std::map<std::int64_t, bool> sent;
    // Each requested id starts as unsent, so ids that are not claimed, or whose mail fails, report
    // false.
    for (auto id : job_ids) sent[id] = false;
    if (job_ids.empty()) return sent;
    // This is declared before claiming, so the locks are released on every return path, including
    // a claim error.
    UnlockAll unlock{db};
    jobs::JobQueue queue(db, "invite-staff");
    auto claimed = queue.claim_ids(job_ids);
    if (!claimed) return claimed.error();

    std::vector<jobs::ClaimedJob> done;
    std::vector<std::pair<jobs::ClaimedJob, std::string>> failed;
    done.reserve(claimed->size());
    for (const auto& job : *claimed) {
        auto parsed = parse_invite_job(job.payload_json);
        // A payload that cannot be read counts as a send failure and is recorded with its message.
        auto result = parsed ? mailer.send(*parsed) : Result<void>(parsed.error());
        if (result) {
            done.push_back(job);
            sent[job.id] = true;
        } else {
            spdlog::warn(
                "invite-staff: the invitation mail of job {} was not sent, a worker "
                "will retry: {}",
                job.id, result.error().message);
            failed.emplace_back(job, result.error().message);
        }
    }
    // The queue's books, as the workers keep them. Should this fail, the jobs stay running
    // until the reaper hands them back: a sent mail may go out once more, which beats
    // reporting it unsent.
    auto books = [&]() -> Result<void> {
        auto tx = db::Transaction::begin(db, db::Identity::service());
        if (!tx) return tx.error();
        // Any step's error leaves the lambda before the commit.
        for (const auto& [job, why] : failed)
            if (auto f = queue.fail(job, why); !f) return f.error();
        if (auto c = queue.complete_all(done); !c) return c.error();
        return tx->commit();
    }();
    if (!books)
        spdlog::warn("invite-staff: the mail jobs' states were not recorded: {}",
                     books.error().message);
    // The map reports mail delivery only; a bookkeeping failure is logged but does not change it.
    return sent;
}

void register_invite_mail_job(jobs::JobRegistry& registry,
                              std::shared_ptr<const InviteMailer> mailer) {
    registry.add(kInviteMailJobKind,
                 [mailer](const jobs::ClaimedJob& job, db::Connection& db) -> Result<void> {
                     auto parsed = parse_invite_job(job.payload_json);
                     if (!parsed) {
                         spdlog::error("invitation mail job {} cannot be read: {}", job.id,
                                       parsed.error().message);
                         // Reporting success keeps the unreadable job from being retried.
                         return {};  // retrying cannot mend it
                     }
                     auto open = still_open(db, parsed->invite_id);
                     if (!open) return open.error();
                     // An invitation that was revoked, accepted or has expired completes the job
                     // without sending any mail.
                     if (!*open) return {};
                     return mailer->send(*parsed);
                 });
}

}  // namespace velmora::admin
