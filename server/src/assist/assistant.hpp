#pragma once
// The drafting assistant's work between the server function and the model: the tasks and
// section types it knows, the languages a family summary may be written in, the prompt, and
// the organizations' name indexes, kept while their names stay the same.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assist/model.hpp"
#include "assist/names.hpp"

namespace velmora::assist {

bool is_task(std::string_view task);
bool is_section_type(std::string_view type);
// The English name of a language of the catalogue ("es" → "Spanish"); nullopt for any other.
std::optional<std::string_view> language_name(std::string_view code);

// The most characters the assistant takes of a section's text, and of its notes.
inline constexpr std::size_t kMaxTextChars = 20000;

struct Request {
    std::string task, section_type, notes, current_text, target_language;
};

// The messages for the model; notes and text are the ones with names removed.
std::vector<ChatMessage> prompt(const Request& request, std::string_view notes,
                                std::string_view current_text);

// Name indexes by organization, each under the fingerprint of the names it was built from.
// Any change of a name changes the fingerprint, so a stale index is never used; the least
// recently used organization makes room when the cache is full.
class NameCache {
  public:
    explicit NameCache(std::size_t capacity = 32) : capacity_(capacity) {}
    std::shared_ptr<const NameIndex> find(const std::string& org, const std::string& fingerprint);
    void put(const std::string& org, const std::string& fingerprint,
             std::shared_ptr<const NameIndex> index);
    std::vector<std::string> fingerprints() const;

  private:
    struct Item {
        std::string org, fingerprint;
        std::shared_ptr<const NameIndex> index;
    };
    mutable std::mutex mutex_;
    std::list<Item> items_;  // most recently used first
    std::size_t capacity_;
};

struct Assistant {
    std::shared_ptr<Model> model;  // nullptr: not configured
    std::shared_ptr<NameCache> names = std::make_shared<NameCache>();
};

}  // namespace velmora::assist
