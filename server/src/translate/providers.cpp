/*
 * Two translators behind one interface. Apertium maps the language pair to one of its two modes
 * and runs the command through the shared ProcessPool; LibreTranslate posts JSON with libcurl and
 * reads translatedText from the answer. Both return an empty optional for a pair they do not cover
 * and an Error for a failure.
 */
#include "translate/providers.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace velmora::translate {
namespace {

// The interface's code without a region or script, lower-cased: "en-US" reads as "en".
std::string base_language(std::string_view code) {
    // Keeps the text before the first '-' or '_' (all of it when there is none) and lower-cases
    // ASCII letters: "pt_BR" gives "pt", "EN" gives "en".
    std::string out;
    for (char c : code.substr(0, code.find_first_of("-_")))
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return out;
}

size_t collect(char* data, size_t size, size_t count, void* target) {
    auto* out = static_cast<std::string*>(target);
    // libcurl's write callback; returning a count other than the one given makes libcurl abort
    // with a write error, so an answer above 4 MiB ends as "cannot be reached".
    if (out->size() + size * count > 4 * 1024 * 1024) return 0;  // fails the transfer
    out->append(data, size * count);
    return size * count;
}

}  // namespace

std::optional<std::string> ApertiumTranslator::mode_for(std::string_view from,
                                                        std::string_view to) {
    const auto a = base_language(from), b = base_language(to);
    if (a == "en" && b == "es") return "eng-spa";
    if (a == "es" && b == "en") return "spa-eng";
    return std::nullopt;
}

Result<std::optional<std::string>> ApertiumTranslator::translate(const std::string& text,
                                                                 std::string_view from,
                                                                 std::string_view to) {
    auto mode = mode_for(from, to);
    // An uncovered pair returns "not covered" without starting a process.
    if (!mode) return std::optional<std::string>{};
    auto out = pool_->run({command_, "-u", "-f", "txt", *mode}, text);
    if (!out) return out.error();
    // Apertium ends its output with a line break the text may not have had.
    if (!text.ends_with('\n') && out->ends_with('\n')) out->pop_back();
    return std::optional<std::string>{std::move(*out)};
}

std::string ApertiumTranslator::describe() const {
    return "Apertium (" + command_ + ", at most " + std::to_string(pool_->size()) +
           " at a time; English and Spanish)";
}

LibreTranslateTranslator::LibreTranslateTranslator(std::string url, std::string key,
                                                   std::chrono::milliseconds limit)
    : url_(std::move(url)), key_(std::move(key)), limit_(limit) {
    while (url_.ends_with('/')) url_.pop_back();
    // With trailing slashes trimmed first, a base URL given with or without "/translate" and with
    // or without a final slash ends up the same.
    if (!url_.ends_with("/translate")) url_ += "/translate";
    // curl_global_init runs once per process, before any easy handle is made here.
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string LibreTranslateTranslator::code_for(std::string_view language) {
    if (language == "zh-Hant") return "zt";
    // Other codes lose their region or script, so "zh-Hans" becomes "zh".
    return base_language(language);
}

Result<std::optional<std::string>> LibreTranslateTranslator::translate(const std::string& text,
                                                                       std::string_view from,
                                                                       std::string_view to) {
    nlohmann::json body = {
        {"q", text}, {"source", code_for(from)}, {"target", code_for(to)}, {"format", "text"}};
    if (!key_.empty()) body["api_key"] = key_;
    const std::string payload = body.dump();

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return Error{"translate", "cannot start an HTTP request"};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
    std::string answer;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // CURLOPT_POSTFIELDS does not copy the data, so payload must outlive curl_easy_perform, as it
    // does here.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
    // NOSIGNAL keeps libcurl's timeouts from using signals, which matters when several threads
    // translate at once.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    CURLcode code = curl_easy_perform(curl.get());
    // The timeout is checked first so its message names the limit; every other curl error reports
    // libcurl's own text.
    if (code == CURLE_OPERATION_TIMEDOUT)
        return Error{"translate", "the translation service did not answer within " +
                                      std::to_string(limit_.count()) + " ms"};
    if (code != CURLE_OK)
        return Error{"translate", std::string("the translation service cannot be reached: ") +
                                      curl_easy_strerror(code)};
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // Parsed without exceptions: an answer that is not JSON becomes a discarded value, which is
    // not an object and fails the checks below.
    auto parsed = nlohmann::json::parse(answer, nullptr, false);
    // Only a 400 whose error text contains "not supported" counts as "not covered"; any other 400
    // falls through to the status error.
    if (status == 400 && parsed.is_object() &&
        parsed.value("error", "").find("not supported") != std::string::npos)
        return std::optional<std::string>{};
    if (status != 200)
        return Error{"translate", "the translation service answered " + std::to_string(status)};
    if (!parsed.is_object() || !parsed.contains("translatedText") ||
        !parsed["translatedText"].is_string())
        return Error{"translate", "the translation service answered without a translation"};
    return std::optional<std::string>{parsed["translatedText"].get<std::string>()};
}

std::string LibreTranslateTranslator::describe() const {
    return "LibreTranslate-compatible endpoint " + url_;
}

}  // namespace velmora::translate
