#pragma once
// What happens when a class update goes out, in the job queue so that a slow or failing
// translation provider never slows or fails the post itself:
//   posts.translate {postId}  the post's body and title in its families' languages (queued by
//                             on-content for a post that went out at once);
//   posts.publish {postId}    at a scheduled post's time (queued with it by create_post): its
//                             translations, then its announcement to the families' change
//                             feeds, once, however often the job runs or on which server.
// A cancelled post is skipped; a server that was down at the time does it when it is back (the
// job is due and is picked up at start).
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "db/connection.hpp"
#include "jobs/job_queue.hpp"
#include "translate/translator.hpp"

namespace velmora::posts {

inline constexpr const char* kTranslateJobKind = "posts.translate";
inline constexpr const char* kPublishJobKind = "posts.publish";

// A post's texts in one language: body and, when the post has a title, "title:"+code. Entries
// the provider does not cover are left out; an error means it could not answer now.
Result<nlohmann::json> translate_post_texts(translate::Translator& translator,
                                            const std::string& title, const std::string& body,
                                            const std::string& from, const std::string& to);

class Delivery {
  public:
    explicit Delivery(std::shared_ptr<translate::Translator> translator)
        : translator_(std::move(translator)) {}

    Result<void> translate_job(const jobs::ClaimedJob& job, db::Connection& db) const;
    Result<void> publish_job(const jobs::ClaimedJob& job, db::Connection& db) const;

  private:
    // Every language the post still lacks; the languages done are kept when others fail.
    Result<void> translate(const std::string& post, db::Connection& db) const;
    std::shared_ptr<translate::Translator> translator_;
};

}  // namespace velmora::posts
