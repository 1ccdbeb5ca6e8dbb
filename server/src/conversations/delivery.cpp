/*
 * Runs two kinds of claimed job for a new message. translate_job stores translations for its
 * readers. away_mail_job e-mails family members who have not read it. Both read their work in a
 * short service transaction, commit, and only then call the translator or mailer, so no
 * transaction stays open during outside calls. Writes go into separate transactions afterwards. A
 * failure with one target or recipient is remembered while the rest carry on, and the job then
 * ends in an error. Quiet-hour recipients are handled by re-enqueuing the same job with a growing
 * "round".
 */
#include "conversations/delivery.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "common/percent.hpp"
#include "conversations/away_mail.hpp"
#include "db/transaction.hpp"

namespace velmora::conversations {
namespace {

// A family member in quiet hours is looked at again after each delay, for a day at most.
constexpr int kMostQuietRounds = 96;

Result<std::string> message_of(const jobs::ClaimedJob& job) {
    // Parsing with exceptions off turns bad JSON into a discarded value, which is not an object,
    // so it falls into the error below.
    auto payload = nlohmann::json::parse(job.payload_json, nullptr, false);
    if (!payload.is_object() || !payload.contains("messageId") || !payload["messageId"].is_string())
        return Error{"conversations", "the job names no message"};
    return payload["messageId"].get<std::string>();
}

// A first job carries no "round" and counts as round 0.
int round_of(const jobs::ClaimedJob& job) {
    auto payload = nlohmann::json::parse(job.payload_json, nullptr, false);
    return payload.is_object() && payload.contains("round") && payload["round"].is_number_integer()
               ? payload["round"].get<int>()
               : 0;
}

// Builds the text a Postgres interval cast accepts, for example 900 s gives "900 seconds".
std::string interval_of(std::chrono::seconds s) {
    return std::to_string(s.count()) + " seconds";
}

}  // namespace

std::chrono::seconds message_email_delay(const config::Settings& settings) {
    long long seconds = 900;
    if (const std::string* v = settings.get("VELMORA_MESSAGE_EMAIL_DELAY"))
        std::from_chars(v->data(), v->data() + v->size(), seconds);
    return std::chrono::seconds(seconds);
}

Result<void> Delivery::translate_job(const jobs::ClaimedJob& job, db::Connection& db) const {
    auto message = message_of(job);
    if (!message) return message.error();
    struct Item {
        std::string id, source, body;
        std::vector<std::string> targets;
    };
    std::vector<Item> items;
    {
        auto tx = db::Transaction::begin(db, db::Identity::service());
        if (!tx) return tx.error();
        auto rows = db.exec(
            "select message_id, source_language, body, to_json(targets)::text, protected "
            "from velmora.message_translation_work($1::uuid)",
            {*message});
        if (!rows) return rows.error();
        for (int r = 0; r < rows->rows(); ++r) {
            // IEP and medical text never leaves the server for an outside service.
            if (rows->get(r, 4) == "t" && !translator_->keeps_text_here()) continue;
            Item item{std::string(rows->get(r, 0)),
                      std::string(rows->get(r, 1)),
                      rows->value(r, 2).value_or(""),
                      {}};
            auto targets = nlohmann::json::parse(rows->get(r, 3), nullptr, false);
            if (targets.is_array())
                for (const auto& t : targets)
                    if (t.is_string()) item.targets.push_back(t.get<std::string>());
            // Work with no body or no target language is dropped here, so nothing is sent to the
            // translator for it.
            if (!item.body.empty() && !item.targets.empty()) items.push_back(std::move(item));
        }
        if (auto c = tx->commit(); !c) return c.error();
    }
    // No transaction stays open while a provider works.
    std::string failure;
    for (const auto& item : items) {
        nlohmann::json done = nlohmann::json::object();
        for (const auto& target : item.targets) {
            // An error records a failure and moves on to the next target. An empty result only
            // leaves that target out, without counting as a failure.
            auto text = translator_->translate(item.body, item.source, target);
            if (!text) {
                failure = text.error().message;
                continue;
            }
            if (*text) done[target] = std::move(**text);
        }
        // Translations of each message are stored in their own transaction, so those done before a
        // later error are kept.
        if (done.empty()) continue;
        auto tx = db::Transaction::begin(db, db::Identity::service());
        if (!tx) return tx.error();
        auto stored = db.exec("select velmora.store_message_translations($1::uuid, $2::jsonb)",
                              {item.id, done.dump()});
        if (!stored) return stored.error();
        if (auto c = tx->commit(); !c) return c.error();
    }
    // Only the last error message is reported, though all targets were tried.
    if (!failure.empty()) return Error{"translate", "translation failed: " + failure};
    return {};
}

Result<void> Delivery::away_mail_job(const jobs::ClaimedJob& job, db::Connection& db) const {
    auto message = message_of(job);
    if (!message) return message.error();
    // The e-mail delay serves both as the per-conversation window between e-mails and as the wait
    // before the next quiet-hours round.
    const std::string window = interval_of(settings_.email_delay);
    struct Recipient {
        std::string user_id, email, language, sensitivity, sender, conversation;
        std::optional<std::string> text;
        bool quiet = false, in_window = false;
        std::string source;
        bool untranslated = false;
    };
    std::vector<Recipient> recipients;
    {
        auto tx = db::Transaction::begin(db, db::Identity::service());
        if (!tx) return tx.error();
        auto rows = db.exec(
            "select user_id, email, language, text_for_them, sensitivity, sender_name, "
            "conversation_id, quiet, in_window, source_language, untranslated "
            "from velmora.away_family_recipients($1::uuid, $2::interval)",
            {*message, window});
        if (!rows) return rows.error();
        for (int r = 0; r < rows->rows(); ++r)
            recipients.push_back({std::string(rows->get(r, 0)), std::string(rows->get(r, 1)),
                                  std::string(rows->get(r, 2)), std::string(rows->get(r, 4)),
                                  rows->value(r, 5).value_or(""), std::string(rows->get(r, 6)),
                                  rows->value(r, 3), rows->get(r, 7) == "t", rows->get(r, 8) == "t",
                                  std::string(rows->get(r, 9)), rows->get(r, 10) == "t"});
        if (auto c = tx->commit(); !c) return c.error();
    }

    bool someone_quiet = false;
    std::string failure;
    for (auto& person : recipients) {
        // Quiet recipients get no mail now; noting them makes the job schedule another look below.
        if (person.quiet) {
            someone_quiet = true;
            continue;
        }
        if (person.in_window) continue;
        // The translation job may not have come through (yet): the e-mail asks itself, and
        // goes out with the text as written when no translation can be had.
        if (person.untranslated && person.text) {
            auto translated = translator_->translate(*person.text, person.source, person.language);
            // If the translator fails or gives nothing, the text stays as written and the mail
            // still goes out.
            if (translated && *translated) {
                nlohmann::json stored = {{person.language, **translated}};
                auto tx = db::Transaction::begin(db, db::Identity::service());
                if (!tx) return tx.error();
                auto kept =
                    db.exec("select velmora.store_message_translations($1::uuid, $2::jsonb)",
                            {*message, stored.dump()});
                if (!kept) return kept.error();
                if (auto c = tx->commit(); !c) return c.error();
                person.text = std::move(**translated);
            }
        }
        auto tx = db::Transaction::begin(db, db::Identity::service());
        if (!tx) return tx.error();
        // The window is taken in the transaction that sends: a failed send gives it back.
        auto claimed = db.exec(
            "select velmora.claim_conversation_mail($1::uuid, $2::uuid, $3::uuid, $4::interval)",
            {person.conversation, person.user_id, *message, window});
        if (!claimed) return claimed.error();
        // Another e-mail already holds this window; the transaction is dropped without a commit.
        if (claimed->get(0, 0) != "t") continue;
        AwayMail mail;
        mail.to = person.email;
        mail.language = person.language;
        mail.sender_name = person.sender;
        mail.sensitivity = person.sensitivity;
        // Message text is copied only for normal sensitivity; render_away_mail also hides it for
        // the rest.
        if (person.sensitivity == "normal") mail.text = person.text;
        mail.conversation_url = settings_.app_url + "/conversation/" + person.conversation;
        mail.unsubscribe_url =
            settings_.server_url + "/mail/v1/unsubscribe?token=" +
            percent::encode(unsubscribe_token(person.user_id, settings_.unsubscribe_secret));
        if (auto sent = mailer_->send(render_away_mail(mail, settings_.from)); !sent) {
            failure = sent.error().message;
            continue;  // rolled back with the transaction
        }
        if (auto c = tx->commit(); !c) return c.error();
    }

    // A retry comes back for those still waiting; only a complete run plans the next look.
    if (!failure.empty())
        return Error{"mail", "an e-mail to a family could not be sent: " + failure};
    // Round n plans round n + 1 one window later, until round 96, after which quiet recipients are
    // no longer revisited.
    const int round = round_of(job);
    if (someone_quiet && round < kMostQuietRounds) {
        nlohmann::json payload = {{"messageId", *message}, {"round", round + 1}};
        auto tx = db::Transaction::begin(db, db::Identity::service());
        if (!tx) return tx.error();
        auto later = db.exec("select velmora.enqueue_job($1, $2::jsonb, now() + $3::interval)",
                             {kAwayMailJobKind, payload.dump(), window});
        if (!later) return later.error();
        if (auto c = tx->commit(); !c) return c.error();
    }
    return {};
}

}  // namespace velmora::conversations
