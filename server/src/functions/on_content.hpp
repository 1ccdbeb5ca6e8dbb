#pragma once
// on-content: what the page asks after it writes content, and on-demand translation.
//   {messageId}                         after send_message: queues the message's delivery
//                                       (translations, e-mail to families away) and answers
//                                       {ok: true} at once; only its sender asks this.
//   {messageId, translate: true, language?}
//                                       the message in `language` (default: the caller's
//                                       preferred language, else English), stored with it:
//                                       {translations: {code: text}}, {} when not covered.
//   {postId}                            after create_post: queues the translation of a post
//                                       that went out ({ok: true} at once; its author only).
//                                       A scheduled post waits for its publishing job.
//   {postId, translate: true, language?}
//                                       {translations: {code: body, "title:"+code: title}},
//                                       the same way as for messages.
// Other targets (conferenceId, …) are refused as unknown until their features exist.
#include <chrono>
#include <memory>

#include "functions/registry.hpp"
#include "translate/translator.hpp"

namespace velmora::functions {

struct ContentServices {
    std::shared_ptr<translate::Translator> translator = std::make_shared<translate::NoTranslator>();
    std::chrono::seconds email_delay{900};
};

Result<Reply> on_content(const nlohmann::json& body, FunctionContext& ctx,
                         const ContentServices& services);

}  // namespace velmora::functions
