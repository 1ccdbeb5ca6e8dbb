/*
 * Wires conversations into the server at start-up. It builds one shared Delivery from the
 * translator, the auth configuration's URLs and mail settings, and the unsubscribe secret, then
 * registers the Delivery's two job kinds with the job queue. It also routes GET and POST of
 * /mail/v1/unsubscribe to a handler that needs no API key. The handler checks the token with the
 * same secret handed to the Delivery, answers in the user's profile language, and writes only on
 * POST. The returned pointer shares ownership of the Delivery with the job handlers' copies.
 */
#include "conversations/module.hpp"

#include <spdlog/spdlog.h>

#include "auth/auth_config.hpp"
#include "common/percent.hpp"
#include "common/text.hpp"
#include "conversations/away_mail.hpp"
#include "conversations/delivery.hpp"
#include "db/pool_runner.hpp"
#include "http/context.hpp"
#include "jobs/module.hpp"
#include "security/secrets.hpp"

namespace velmora::conversations {

using text::html_escape;
namespace {

http::Response page(int status, std::string_view language, std::string_view body_html) {
    // Any language without away texts falls back to English, so lang and dir always name a
    // language the texts cover, and right_to_left is judged on that fallback.
    const std::string lang = away_texts().contains(language) ? std::string(language) : "en";
    std::string html =
        "<!doctype html><html lang=\"" + html_escape(lang) + "\" dir=\"" +
        (right_to_left(lang) ? "rtl" : "ltr") +
        "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\"><title>Velmora</title></head>"
        "<body style=\"font-family:sans-serif;max-width:36em;margin:3em auto;"
        "padding:0 1em;line-height:1.5\">" +
        std::string(body_html) + "</body></html>";
    auto response = http::Response::text(status, std::move(html), "text/html; charset=utf-8");
    // The token is in the address: keep it out of caches and of other sites' logs.
    response.set_header("Cache-Control", "no-store");
    response.set_header("Referrer-Policy", "no-referrer");
    return response;
}

// GET asks, POST records: mail scanners that open every link must not unsubscribe anyone.
http::Response unsubscribe(const http::Request& request, const db::SqlRunner& sql,
                           const std::string& secret) {
    // A missing token is checked as the empty string rather than answered on its own.
    const auto token = request.query_param("token").value_or("");
    const auto user = verify_unsubscribe_token(token, secret);
    // Before the user is known, only English can be chosen.
    if (!user) return page(400, "en", "<p>" + html_escape(away_texts_for("en").invalid) + "</p>");
    std::string language = "en";
    // The lookup runs as the service role. A failed query and a null result both leave English in
    // place, so the page is still shown.
    if (auto r = sql(db::Identity::service(), "select velmora.profile_language($1::uuid)", {*user});
        r && *r)
        language = **r;
    const AwayTexts& t = away_texts_for(language);
    // Only POST records anything; the other routed method, GET, only shows a confirmation form.
    if (request.method == "POST") {
        auto done = sql(db::Identity::service(),
                        "select velmora.stop_message_email($1::uuid)::text", {*user});
        // A query failure is logged and answered 503 with a fixed English text, and the user may
        // post again.
        if (!done) {
            spdlog::error("conversations: recording an unsubscription failed: {}",
                          done.error().message);
            return page(503, language, "<p>Something went wrong. Please try again.</p>");
        }
        // A null result from stop_message_email is answered like a bad token, with 400.
        if (!*done) return page(400, language, "<p>" + html_escape(t.invalid) + "</p>");
        return page(200, language, "<p>" + html_escape(t.done) + "</p>");
    }
    // The form posts back to the same path. The token is percent-encoded for the query and then
    // HTML-escaped for the attribute.
    return page(200, language,
                "<form method=\"post\" action=\"?token=" + html_escape(percent::encode(token)) +
                    "\"><p>" + html_escape(t.confirm) + "</p><button type=\"submit\">" +
                    html_escape(t.confirm_button) + "</button></form>");
}

}  // namespace

// Returns before registering anything if the translator or the auth configuration cannot be
// loaded, so a failed start leaves no handlers registered.
Result<std::shared_ptr<void>> start(http::Router& router, const http::Services& services) {
    auto translator = translate::shared_translator(services.settings);
    if (!translator) return translator.error();
    auto auth_config = auth::load_auth_config(services.settings);
    if (!auth_config) return auth_config.error();
    DeliverySettings settings;
    settings.email_delay = message_email_delay(services.settings);
    settings.app_url = auth_config->app_url;
    settings.server_url = auth_config->server_url;
    settings.from = auth_config->mail.from;
    settings.unsubscribe_secret = services.keys.unsubscribe_secret;
    // One const Delivery serves both job kinds, and each handler lambda holds its own shared_ptr
    // copy.
    auto delivery = std::make_shared<const Delivery>(settings, *translator,
                                                     mail::make_mailer(auth_config->mail));
    jobs::handlers().add(kTranslateJobKind,
                         [delivery](const jobs::ClaimedJob& job, db::Connection& db) {
                             return delivery->translate_job(job, db);
                         });
    jobs::handlers().add(kAwayMailJobKind,
                         [delivery](const jobs::ClaimedJob& job, db::Connection& db) {
                             return delivery->away_mail_job(job, db);
                         });

    auto sql = db::pool_runner(services.db);
    // The secret and the pool runner are captured by value in the route lambda.
    const std::string secret = services.keys.unsubscribe_secret;
    http::RouteOptions open_link;
    open_link.require_apikey = false;  // opened from an e-mail
    open_link.reject_invalid_jwt = false;
    // The form has no named inputs, so its POST body is empty and a small limit is enough.
    open_link.max_body_bytes = 4096;
    for (const char* method : {"GET", "POST"})
        router.add(
            method, "/mail/v1/unsubscribe",
            [sql, secret](const http::Request& request, http::RequestContext&) {
                return unsubscribe(request, sql, secret);
            },
            open_link);
    // Constness is cast away only to convert to shared_ptr<void>; ownership stays shared with the
    // handlers.
    return std::shared_ptr<void>(std::const_pointer_cast<Delivery>(delivery));
}

}  // namespace velmora::conversations
