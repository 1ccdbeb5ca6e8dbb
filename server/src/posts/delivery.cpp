/*
 * Handles two kinds of claimed post jobs: translating a post's texts into its target languages,
 * and publishing a scheduled post. Every database step goes through service_value, a short
 * transaction as the service identity that runs one statement and commits, so no transaction stays
 * open while a translation provider works. publish_job reads the post's state, puts an early job
 * back in the queue for the post's time, otherwise translates and then announces the post. Both
 * job kinds take the post id from the job payload's "postId" string.
 */
#include "posts/delivery.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "db/transaction.hpp"

namespace velmora::posts {
namespace {

Result<std::string> post_of(const jobs::ClaimedJob& job) {
    // Parsed without exceptions: malformed JSON yields a discarded value, which is not an object
    // and so becomes "the job names no post".
    auto payload = nlohmann::json::parse(job.payload_json, nullptr, false);
    if (!payload.is_object() || !payload.contains("postId") || !payload["postId"].is_string())
        return Error{"posts", "the job names no post"};
    return payload["postId"].get<std::string>();
}

// One statement as the service in its own transaction; the first column of the first row.
Result<std::optional<std::string>> service_value(db::Connection& db, const std::string& sql,
                                                 const db::Params& params) {
    auto tx = db::Transaction::begin(db, db::Identity::service());
    if (!tx) return tx.error();
    auto rows = db.exec(sql, params);
    if (!rows) return rows.error();
    std::optional<std::string> value;
    // Only the first column of the first row is kept; no rows gives an empty optional.
    if (rows->rows() > 0) value = rows->value(0, 0);
    // Committed even for reads, so the service transaction ends before the caller moves on.
    if (auto c = tx->commit(); !c) return c.error();
    return value;
}

}  // namespace

// Keys of the result: the target language for the body and "title:" plus it for the title, e.g. to
// "fr" gives {"fr": …, "title:fr": …}. Empty texts are not sent; a translator answer with no text
// leaves its key out; an error from either call ends the whole call.
Result<nlohmann::json> translate_post_texts(translate::Translator& translator,
                                            const std::string& title, const std::string& body,
                                            const std::string& from, const std::string& to) {
    nlohmann::json done = nlohmann::json::object();
    if (!body.empty()) {
        auto text = translator.translate(body, from, to);
        if (!text) return text.error();
        if (*text) done[to] = std::move(**text);
    }
    if (!title.empty()) {
        auto text = translator.translate(title, from, to);
        if (!text) return text.error();
        if (*text) done["title:" + to] = std::move(**text);
    }
    return done;
}

Result<void> Delivery::translate(const std::string& post, db::Connection& db) const {
    auto work = service_value(
        db,
        "select json_build_object('source', source_language, 'title', coalesce(title, ''), "
        "'body', body, 'targets', targets)::text from velmora.post_translation_work($1::uuid)",
        {post});
    if (!work) return work.error();
    // No row from the work function means there is nothing to translate, which counts as success.
    if (!*work) return {};  // gone, cancelled or not out yet
    const auto w = nlohmann::json::parse(**work);
    const std::string source = w["source"], title = w["title"], body = w["body"];
    // No transaction stays open while a provider works.
    std::string failure;
    // A target that fails to translate is remembered (the last message wins) and the others still
    // go ahead; failing to store, by contrast, stops at once.
    for (const auto& target : w["targets"]) {
        auto done = translate_post_texts(*translator_, title, body, source, target);
        if (!done) {
            failure = done.error().message;
            continue;
        }
        // Nothing came back for this target, so nothing is stored.
        if (done->empty()) continue;
        auto stored =
            service_value(db, "select velmora.store_post_translations($1::uuid, $2::jsonb)",
                          {post, done->dump()});
        if (!stored) return stored.error();
    }
    // Reported only after every target was tried; translations already stored stay.
    if (!failure.empty())
        return Error{"translate", "translating a class update failed: " + failure};
    return {};
}

Result<void> Delivery::translate_job(const jobs::ClaimedJob& job, db::Connection& db) const {
    auto post = post_of(job);
    if (!post) return post.error();
    return translate(*post, db);
}

Result<void> Delivery::publish_job(const jobs::ClaimedJob& job, db::Connection& db) const {
    auto post = post_of(job);
    if (!post) return post.error();
    // A job that comes early (the time was moved) waits for the post's time again.
    auto state = service_value(db,
                               "select case when deleted_at is not null then 'cancelled' "
                               "            when published_at > now() then 'early' else 'due' end "
                               "from public.posts where id = $1::uuid",
                               {*post});
    if (!state) return state.error();
    // A post that no longer exists or was deleted ends the job without error.
    if (!*state || **state == "cancelled") return {};
    if (**state == "early") {
        // A new publish job, due at the post's current published_at; this job then succeeds.
        auto later =
            service_value(db,
                          "select velmora.enqueue_job($1, jsonb_build_object('postId', $2::text), "
                          "(select published_at from public.posts where id = $2::uuid))",
                          {kPublishJobKind, *post});
        if (!later) return later.error();
        return {};
    }
    // Translations first, so that families who open the post at once read it in their language;
    // a provider that fails does not hold the post back: the retry translates what is missing.
    auto translated = translate(*post, db);
    // The post is announced regardless; the translation error is still returned at the end, so the
    // job reports failure.
    if (!translated) spdlog::warn("posts: {}", translated.error().message);
    auto announced = service_value(db, "select velmora.announce_post($1::uuid)", {*post});
    if (!announced) return announced.error();
    // "t" is PostgreSQL's text for true, so only an announce that reports true is logged.
    if (*announced && **announced == "t") spdlog::info("posts: a scheduled class update went out");
    return translated;
}

}  // namespace velmora::posts
