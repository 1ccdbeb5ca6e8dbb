/*
 * Implements the model interface over HTTP with libcurl. complete() claims a slot among the
 * requests in flight, serializes the messages into a chat-completions JSON body, and posts it with
 * a time limit and a size cap on the answer. It returns the first choice's message content.
 * Settings come from VELMORA_AI_* values with numeric fallbacks, and make_model() builds no model
 * when the URL is empty. Every failure is reduced to busy, timeout or failed, and is logged
 * without the texts or the key.
 */
#include "assist/model.hpp"

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <nlohmann/json.hpp>

namespace velmora::assist {
namespace {

// That is 1 MiB; collect() refuses any chunk that would take the answer past it.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;

// Returning fewer bytes than offered makes libcurl abort with a write error, which complete()
// reports as failed.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    auto* answer = static_cast<std::string*>(out);
    if (answer->size() + size * count > kMaxAnswerBytes) return 0;  // stops the transfer
    answer->append(data, size * count);
    return size * count;
}

// A missing, empty or non-numeric value gives the fallback, and so does an out-of-range one
// because stoll throws. stoll reads a leading number, so "500ms" gives 500.
std::int64_t integer_setting(const config::Settings& s, const char* name, std::int64_t fallback) {
    const std::string* v = s.get(name);
    if (!v || v->empty()) return fallback;
    try {
        return std::stoll(*v);
    } catch (const std::exception&) {
        return fallback;
    }
}

// Releases its place among the requests in flight however the request ends.
class Slot {
  public:
    // Reserves first and checks second in one atomic step, so two threads never both take the last
    // place. With limit 4 and three in flight, the old count 3 is below 4 and the slot is kept. At
    // 4 the increment is undone. A limit of 0 or less refuses every request.
    Slot(std::atomic<int>& count, int limit) : count_(count) {
        taken_ = count_.fetch_add(1) < limit;
        if (!taken_) count_.fetch_sub(1);
    }
    ~Slot() {
        if (taken_) count_.fetch_sub(1);
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    bool taken() const { return taken_; }

  private:
    std::atomic<int>& count_;
    bool taken_ = false;
};

}  // namespace

ModelSettings model_settings(const config::Settings& settings) {
    ModelSettings out;
    if (const std::string* u = settings.get("VELMORA_AI_URL")) out.url = *u;
    if (const std::string* m = settings.get("VELMORA_AI_MODEL")) out.model = *m;
    if (const std::string* k = settings.get("VELMORA_AI_KEY")) out.key = *k;
    out.timeout =
        std::chrono::milliseconds(integer_setting(settings, "VELMORA_AI_TIMEOUT_MS", 30000));
    out.max_in_flight = static_cast<int>(integer_setting(settings, "VELMORA_AI_MAX_IN_FLIGHT", 4));
    return out;
}

ChatCompletionsModel::ChatCompletionsModel(ModelSettings settings)
    : settings_(std::move(settings)), endpoint_(settings_.url) {
    while (endpoint_.ends_with('/')) endpoint_.pop_back();
    if (!endpoint_.ends_with("/chat/completions")) endpoint_ += "/chat/completions";
    // curl_global_init runs once per process, before complete() creates any handle.
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

ModelAnswer ChatCompletionsModel::complete(const std::vector<ChatMessage>& messages) {
    // The slot's destructor gives the place back on every return below.
    Slot slot(in_flight_, settings_.max_in_flight);
    if (!slot.taken()) return {false, {}, ModelFailure::busy};

    nlohmann::json body = {{"model", settings_.model}, {"messages", nlohmann::json::array()}};
    for (const auto& m : messages)
        body["messages"].push_back({{"role", m.role}, {"content", m.content}});
    const std::string payload = body.dump();

    // The handle and the header list are freed by their unique_ptrs on every path. payload,
    // headers and answer all outlive curl_easy_perform, which uses them.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return {false, {}, ModelFailure::failed};
    curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
    if (!settings_.key.empty())
        list = curl_slist_append(list, ("Authorization: Bearer " + settings_.key).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
    std::string answer;
    curl_easy_setopt(curl.get(), CURLOPT_URL, endpoint_.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
    // Keeps libcurl from using signals for timeouts, which it requires when several threads make
    // requests.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    // Only HTTP and HTTPS are allowed and redirects are not followed, so the body and the bearer
    // token go only to the configured endpoint.
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(curl.get());
    // What is logged names the failure, never the texts, the address's query or the key.
    if (code == CURLE_OPERATION_TIMEDOUT) {
        spdlog::warn("ai-assist: the model did not answer within {} ms", settings_.timeout.count());
        return {false, {}, ModelFailure::timeout};
    }
    if (code != CURLE_OK) {
        spdlog::warn("ai-assist: the model cannot be reached: {}", curl_easy_strerror(code));
        return {false, {}, ModelFailure::failed};
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        spdlog::warn("ai-assist: the model answered HTTP {}", status);
        return {false, {}, ModelFailure::failed};
    }
    // Parses without exceptions. A body that is not JSON gives a discarded value, which fails
    // is_object() below.
    const auto parsed = nlohmann::json::parse(answer, nullptr, false);
    const nlohmann::json* content = nullptr;
    // Each step of choices[0].message.content is checked before it is indexed, because operator[]
    // on a const json must not be used with a missing key.
    if (parsed.is_object() && parsed.contains("choices") && parsed["choices"].is_array() &&
        !parsed["choices"].empty() && parsed["choices"][0].is_object() &&
        parsed["choices"][0].contains("message") && parsed["choices"][0]["message"].is_object() &&
        parsed["choices"][0]["message"].contains("content"))
        content = &parsed["choices"][0]["message"]["content"];
    if (!content || !content->is_string() || content->get_ref<const std::string&>().empty()) {
        spdlog::warn("ai-assist: the model's answer holds no text");
        return {false, {}, ModelFailure::failed};
    }
    // failure is ignored when ok is true; the enum has no neutral value to put there.
    return {true, content->get<std::string>(), ModelFailure::failed};
}

// An empty URL means the assistant is not configured, which Assistant::model shows as nullptr.
std::shared_ptr<Model> make_model(const ModelSettings& settings) {
    if (settings.url.empty()) return nullptr;
    return std::make_shared<ChatCompletionsModel>(settings);
}

}  // namespace velmora::assist
