#pragma once
// The language model behind the drafting assistant: any endpoint that speaks the
// OpenAI-compatible chat API (POST {url}/chat/completions with a model and messages), chosen
// by settings. Requests have a time limit, and only so many run at once: a slow or hanging
// model takes up at most that many of the server's request threads, and the next request is
// told the assistant is busy instead of waiting.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "config/settings.hpp"

namespace velmora::assist {

struct ChatMessage {
    std::string role;  // "system" or "user"
    std::string content;
};

// Why the model gave no text; the answer's `reason`.
enum class ModelFailure { busy, timeout, failed };

struct ModelAnswer {
    bool ok = false;
    std::string text;                             // when ok
    ModelFailure failure = ModelFailure::failed;  // when not ok
};

class Model {
  public:
    virtual ~Model() = default;
    virtual ModelAnswer complete(const std::vector<ChatMessage>& messages) = 0;
};

struct ModelSettings {
    std::string url;  // empty: not configured
    std::string model;
    std::string key;  // sent as a bearer token; never logged
    std::chrono::milliseconds timeout{30000};
    int max_in_flight = 4;
};

ModelSettings model_settings(const config::Settings& settings);

class ChatCompletionsModel final : public Model {
  public:
    explicit ChatCompletionsModel(ModelSettings settings);
    ModelAnswer complete(const std::vector<ChatMessage>& messages) override;

  private:
    ModelSettings settings_;
    std::string endpoint_;
    std::atomic<int> in_flight_{0};
};

// The model the settings name, or nullptr when none is configured.
std::shared_ptr<Model> make_model(const ModelSettings& settings);

}  // namespace velmora::assist
