#pragma once
// The staff invitation e-mail: its texts in every language of the interface, the message
// built from a queued job, and its delivery. Each invitation's mail is a job of kind
// mail.staff_invite, queued by the database in the transaction that creates the invitation
// (private.invite_staff). invite-staff delivers its own jobs right after the commit
// (deliver_now); the job workers deliver whatever it did not, with the queue's retries.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "db/connection.hpp"
#include "jobs/worker_pool.hpp"
#include "mail/mailer.hpp"

namespace velmora::admin {

inline constexpr const char* kInviteMailJobKind = "mail.staff_invite";

// What a job carries: enough to write the mail without reading the database again.
struct InviteMailJob {
    std::string invite_id;
    std::string email;
    std::string code;
    std::string org_name;
    std::string inviter;   // the inviter's name; may be empty
    std::string language;  // an interface language code; unknown ones read as English
};
Result<InviteMailJob> parse_invite_job(std::string_view payload_json);

// The texts of one language, placeholders not yet filled.
struct InviteTexts {
    std::string subject, intro, intro_plain, action, code, expiry, ignore;
};
// Every language's texts, parsed once from the data file compiled into the binary.
const std::map<std::string, InviteTexts, std::less<>>& invite_texts();
// The texts of `language`, or English.
const InviteTexts& invite_texts_for(std::string_view language);

// The mail for one invitation, with the join link `app_url`/join?code=CODE.
mail::Message render_invite(const InviteMailJob& job, const std::string& app_url,
                            const std::string& from);

struct InviteMailSettings {
    std::string app_url;  // no trailing slash
    std::string from;
};

class InviteMailer {
  public:
    InviteMailer(InviteMailSettings settings, std::unique_ptr<mail::Mailer> mailer)
        : settings_(std::move(settings)), mailer_(std::move(mailer)) {}
    Result<void> send(const InviteMailJob& job) const;

  private:
    InviteMailSettings settings_;
    std::unique_ptr<mail::Mailer> mailer_;
};

// Claims the given jobs on `db` (a connection of the caller's own for the duration), sends
// each, and marks the sent ones done; a job whose mail could not be sent goes back to the queue
// for a worker's retry. Answers, by job id, whether its mail went out now.
Result<std::map<std::int64_t, bool>> deliver_now(db::Connection& db,
                                                 const std::vector<std::int64_t>& job_ids,
                                                 const InviteMailer& mailer);

// The workers' handler for mail.staff_invite: an invitation cancelled or used meanwhile gets
// no mail.
void register_invite_mail_job(jobs::JobRegistry& registry,
                              std::shared_ptr<const InviteMailer> mailer);

}  // namespace velmora::admin
