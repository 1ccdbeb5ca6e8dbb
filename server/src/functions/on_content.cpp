/*
 * Handles on-content. The body is checked key by key, and the message or post is read as the
 * caller, so their row rules decide whether it exists for them. A translate request answers from
 * the translations stored on the row, or else asks the translator and stores the result with the
 * service role. A delivery request queues jobs with the service role, and only for the row's
 * sender or author. Every service-role statement runs only after the caller's own read has
 * returned the row.
 */
#include "functions/on_content.hpp"

#include <spdlog/spdlog.h>

#include "conversations/away_mail.hpp"
#include "conversations/delivery.hpp"
#include "posts/delivery.hpp"

namespace velmora::functions {
namespace {

// Requires 36 characters with dashes exactly at 8, 13, 18 and 23 and a hex digit everywhere else.
bool is_uuid(const nlohmann::json& v) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (c == '-')) return false;
        if (!dash && !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// A language counts as offered when the away-mail texts have an entry for its code.
bool is_language(std::string_view code) {
    return conversations::away_texts().contains(code);
}

struct MessageView {
    std::string sender_id, me, sensitivity, body, source, my_language;
    nlohmann::json translations;
    bool deleted = false;
};

// The message as the caller's own read sees it: nothing when their row rules hide it.
Result<std::optional<MessageView>> read_as_caller(FunctionContext& ctx, const std::string& id) {
    auto row = ctx.as_caller(
        "select json_build_object('sender_id', m.sender_id, 'me', auth.uid(), "
        "'sensitivity', m.sensitivity, 'body', m.body, "
        "'source', coalesce(nullif(m.source_language, ''), 'en'), "
        "'translations', coalesce(m.translations, '{}'), 'deleted', m.deleted_at is not null, "
        "'my_language', (select p.preferred_language from public.profiles p "
        "where p.id = auth.uid()))::text "
        "from public.messages m where m.id = $1::uuid",
        {id});
    if (!row) return row.error();
    // No row means the caller can't see the message, whether or not it exists.
    if (!*row) return std::optional<MessageView>{};
    auto j = nlohmann::json::parse(**row);
    const auto text = [&](const char* key) {
        return j[key].is_string() ? j[key].get<std::string>() : std::string();
    };
    return std::optional<MessageView>{MessageView{
        text("sender_id"), text("me"), text("sensitivity"), text("body"), text("source"),
        text("my_language"), j["translations"], j["deleted"].get<bool>()}};
}

Result<Reply> translate_now(FunctionContext& ctx, const std::string& id, const MessageView& m,
                            std::string language, const ContentServices& services) {
    // An empty translations object is the answer for "nothing to translate".
    const auto none = [] { return Reply{200, {{"translations", nlohmann::json::object()}}}; };
    // Protected messages are refused with 400 before the deleted or empty checks are made.
    if (m.sensitivity != "normal")
        return user_error(400,
                          "Protected messages aren’t translated. Open the message to read it.");
    // A deleted or empty message, or a target equal to the source, answers {} without calling the
    // translator.
    if (m.deleted || m.body.empty() || language == m.source) return none();
    // A translation stored earlier is answered without calling the translator.
    if (m.translations.is_object() && m.translations.contains(language) &&
        m.translations[language].is_string())
        return Reply{200, {{"translations", {{language, m.translations[language]}}}}};
    auto text = services.translator->translate(m.body, m.source, language);
    if (!text) {
        spdlog::warn("on-content: translating a message failed: {}", text.error().message);
        return user_error(503, "Translation isn’t available right now. Please try again later.");
    }
    // The translator may give no text, which is answered as {} and not stored.
    if (!*text) return none();
    // Stored with the message, so that the next reader of this language needs no call.
    auto stored =
        ctx.as_service("keep an on-demand translation with the message the caller may read",
                       "select velmora.store_message_translations($1::uuid, "
                       "jsonb_build_object($2::text, $3::text))",
                       {id, language, **text});
    if (!stored) return stored.error();
    // The answer carries the same text that was just stored.
    return Reply{200, {{"translations", {{language, std::move(**text)}}}}};
}

struct PostView {
    std::string author_id, me, title, body, source, my_language;
    nlohmann::json translations;
    bool deleted = false, scheduled = false;
};

// The post as the caller's own read sees it: nothing when the row rule hides it.
Result<std::optional<PostView>> read_post_as_caller(FunctionContext& ctx, const std::string& id) {
    auto row = ctx.as_caller(
        "select json_build_object('author_id', p.author_id, 'me', auth.uid(), "
        "'title', coalesce(p.title, ''), 'body', p.body, "
        "'source', coalesce(nullif(p.source_language, ''), 'en'), "
        "'translations', coalesce(p.translations, '{}'), 'deleted', p.deleted_at is not null, "
        "'scheduled', p.published_at > now(), "
        "'my_language', (select pr.preferred_language from public.profiles pr "
        "where pr.id = auth.uid()))::text "
        "from public.posts p where p.id = $1::uuid",
        {id});
    if (!row) return row.error();
    if (!*row) return std::optional<PostView>{};
    auto j = nlohmann::json::parse(**row);
    const auto text = [&](const char* key) {
        return j[key].is_string() ? j[key].get<std::string>() : std::string();
    };
    return std::optional<PostView>{PostView{text("author_id"), text("me"), text("title"),
                                            text("body"), text("source"), text("my_language"),
                                            j["translations"], j["deleted"].get<bool>(),
                                            j["scheduled"].get<bool>()}};
}

Result<Reply> translate_post_now(FunctionContext& ctx, const std::string& id, const PostView& p,
                                 const std::string& language, const ContentServices& services) {
    const auto none = [] { return Reply{200, {{"translations", nlohmann::json::object()}}}; };
    // There is nothing to do only when both the title and the body are empty.
    if (p.deleted || (p.body.empty() && p.title.empty()) || language == p.source) return none();
    // Titles are stored beside bodies under a prefixed key: for "es" the body is under "es" and
    // the title under "title:es".
    const std::string title_key = "title:" + language;
    const auto stored = [&](const std::string& key) {
        return p.translations.is_object() && p.translations.contains(key) &&
               p.translations[key].is_string();
    };
    // The stored answer is used only when every non-empty part is stored. A post with a title and
    // body but only "es" stored goes to the translator.
    if ((p.body.empty() || stored(language)) && (p.title.empty() || stored(title_key))) {
        nlohmann::json out = nlohmann::json::object();
        if (stored(language)) out[language] = p.translations[language];
        if (stored(title_key)) out[title_key] = p.translations[title_key];
        return Reply{200, {{"translations", out}}};
    }
    auto done =
        posts::translate_post_texts(*services.translator, p.title, p.body, p.source, language);
    if (!done) {
        spdlog::warn("on-content: translating a class update failed: {}", done.error().message);
        return user_error(503, "Translation isn’t available right now. Please try again later.");
    }
    // An empty object from translate_post_texts is answered as {} and not stored.
    if (done->empty()) return none();
    // Kept with the post, so that the next reader of this language needs no call.
    auto kept = ctx.as_service("keep an on-demand translation with the post the caller may read",
                               "select velmora.store_post_translations($1::uuid, $2::jsonb)",
                               {id, done->dump()});
    if (!kept) return kept.error();
    return Reply{200, {{"translations", std::move(*done)}}};
}

Result<Reply> on_post(const std::string& id, bool translate, std::optional<std::string> language,
                      FunctionContext& ctx, const ContentServices& services) {
    auto post = read_post_as_caller(ctx, id);
    if (!post) return post.error();
    if (!*post) return user_error(404, "This update isn’t available to you.");
    const PostView& p = **post;
    if (translate) {
        // Without a language the caller's preferred one is used; an empty or unoffered preference
        // becomes "en".
        std::string target = language.value_or(p.my_language);
        if (!is_language(target)) target = "en";
        return translate_post_now(ctx, id, p, target, services);
    }
    // Asking for translation is open to any reader who can see the post, but queueing delivery is
    // for its author only.
    if (p.author_id != p.me)
        return user_error(403, "Only the author of an update can ask for its delivery.");
    // A scheduled post is translated and announced by its publishing job, at its time.
    if (p.deleted || p.scheduled) return Reply{200, {{"ok", true}}};
    // Only the post id goes into the job; the job reads the post itself.
    auto queued =
        ctx.as_service("queue the translation of a class update its author just posted",
                       "select velmora.enqueue_job($1, jsonb_build_object('postId', $2::text))",
                       {posts::kTranslateJobKind, id});
    if (!queued) return queued.error();
    return Reply{200, {{"ok", true}}};
}

}  // namespace

Result<Reply> on_content(const nlohmann::json& body, FunctionContext& ctx,
                         const ContentServices& services) {
    if (!body.is_object()) return user_error(400, "The request body must be a JSON object");
    // Every key is checked. The not-yet-supported targets get "unknown target" and not the
    // unknown-field text.
    for (const auto& [key, value] : body.items()) {
        if (key == "conferenceId" || key == "signupSheetId")
            return user_error(400, "unknown target");
        if (key != "messageId" && key != "postId" && key != "translate" && key != "language")
            return user_error(400, "Unknown field '" + key + "'");
    }
    // Exactly one of messageId and postId must be present; both or neither is refused.
    if (body.contains("messageId") == body.contains("postId"))
        return user_error(400, "unknown target");
    // translate is read before its type is checked, but the check below still refuses "translate":
    // "yes" with 400.
    const bool translate = body.contains("translate") && body["translate"] == true;
    if (body.contains("translate") && !body["translate"].is_boolean())
        return user_error(400, "translate must be true or false");
    std::optional<std::string> language;
    // A null language is treated as if absent.
    if (body.contains("language") && !body["language"].is_null()) {
        if (!body["language"].is_string() || !is_language(body["language"].get<std::string>()))
            return user_error(400, "That language isn’t one Velmora offers.");
        language = body["language"].get<std::string>();
    }
    if (body.contains("postId")) {
        if (!is_uuid(body["postId"])) return user_error(400, "postId must be a post id");
        return on_post(body["postId"].get<std::string>(), translate, std::move(language), ctx,
                       services);
    }
    if (!is_uuid(body["messageId"])) return user_error(400, "messageId must be a message id");
    const std::string id = body["messageId"].get<std::string>();

    auto message = read_as_caller(ctx, id);
    if (!message) return message.error();
    if (!*message) return user_error(404, "This message isn’t available to you.");
    const MessageView& m = **message;

    if (translate) {
        std::string target = language.value_or(m.my_language);
        if (!is_language(target)) target = "en";
        return translate_now(ctx, id, m, std::move(target), services);
    }

    // Delivery is its sender's to ask for: anyone else asking again would only repeat it.
    if (m.sender_id != m.me)
        return user_error(403, "Only the sender of a message can ask for its delivery.");
    // One statement queues both jobs and returns their results joined by a comma. The translation
    // job runs now. The away-mail job starts at round 0 and waits email_delay seconds, 900 by
    // default.
    auto queued = ctx.as_service(
        "queue the translation and the e-mail check of a message its sender just sent",
        "select velmora.enqueue_job($1, jsonb_build_object('messageId', $3::text))::text || ',' || "
        "velmora.enqueue_job($2, jsonb_build_object('messageId', $3::text, 'round', 0), "
        "now() + make_interval(secs => $4::int))::text",
        {conversations::kTranslateJobKind, conversations::kAwayMailJobKind, id,
         std::to_string(services.email_delay.count())});
    if (!queued) return queued.error();
    return Reply{200, {{"ok", true}}};
}

}  // namespace velmora::functions
