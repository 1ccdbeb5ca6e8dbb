#pragma once
// What happens after a message is sent, in the job queue so that a slow or failing provider
// never slows or fails the send: its translations for the other members (and those of the
// automatic replies its sending wrote), and, after a delay, e-mail to family members who have
// not read it. Both jobs are queued by on-content; both retry with the queue's back-off.
#include <chrono>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "config/settings.hpp"
#include "db/connection.hpp"
#include "jobs/job_queue.hpp"
#include "mail/mailer.hpp"
#include "translate/translator.hpp"

namespace velmora::conversations {

inline constexpr const char* kTranslateJobKind = "conversations.translate";
inline constexpr const char* kAwayMailJobKind = "conversations.away_mail";

// VELMORA_MESSAGE_EMAIL_DELAY: how long a family member has to read a message before it is
// e-mailed, and the least time between two such e-mails about one conversation.
std::chrono::seconds message_email_delay(const config::Settings& settings);

struct DeliverySettings {
    std::chrono::seconds email_delay{900};
    std::string app_url;     // conversation links: <app_url>/conversation/<id>
    std::string server_url;  // the unsubscribe endpoint
    std::string from;
    std::string unsubscribe_secret;
};

class Delivery {
  public:
    Delivery(DeliverySettings settings, std::shared_ptr<translate::Translator> translator,
             std::unique_ptr<mail::Mailer> mailer)
        : settings_(std::move(settings)),
          translator_(std::move(translator)),
          mailer_(std::move(mailer)) {}

    // {messageId}: every missing translation of the message and its automatic replies. The
    // languages done are kept even when others fail; the retry does only the rest.
    Result<void> translate_job(const jobs::ClaimedJob& job, db::Connection& db) const;
    // {messageId, round}: the e-mail to each family member who has not read it. Those in quiet
    // hours are looked at again one delay later (for a day at most).
    Result<void> away_mail_job(const jobs::ClaimedJob& job, db::Connection& db) const;

    const DeliverySettings& settings() const { return settings_; }

  private:
    DeliverySettings settings_;
    std::shared_ptr<translate::Translator> translator_;
    std::unique_ptr<mail::Mailer> mailer_;
};

}  // namespace velmora::conversations
