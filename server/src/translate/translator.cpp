/*
 * Reads the translation settings, picks a provider from them and keeps one translator for the
 * whole process. load_settings validates the values, make_translator chooses the endpoint,
 * Apertium or NoTranslator in that order, and shared_translator builds the first one under a lock
 * and hands that same instance to every later caller.
 */
#include "translate/translator.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <charconv>
#include <mutex>

#include "translate/providers.hpp"

namespace velmora::translate {
namespace {

// A setting that is absent or does not start with a number keeps its default; only the leading
// number is read.
std::optional<long long> number_of(const config::Settings& s, std::string_view name) {
    const std::string* v = s.get(name);
    if (!v) return std::nullopt;
    long long n = 0;
    if (std::from_chars(v->data(), v->data() + v->size(), n).ec != std::errc{}) return std::nullopt;
    return n;
}

}  // namespace

Result<TranslateSettings> load_settings(const config::Settings& s) {
    TranslateSettings out;
    // An unset provider keeps TranslateSettings' default; any value other than the four names is a
    // configuration error.
    if (const std::string* p = s.get("VELMORA_TRANSLATE_PROVIDER")) {
        if (*p == "auto")
            out.provider = TranslateSettings::Provider::automatic;
        else if (*p == "apertium")
            out.provider = TranslateSettings::Provider::apertium;
        else if (*p == "libretranslate")
            out.provider = TranslateSettings::Provider::libretranslate;
        else if (*p == "off")
            out.provider = TranslateSettings::Provider::off;
        else
            return Error{
                "config",
                "VELMORA_TRANSLATE_PROVIDER: must be auto, apertium, libretranslate or off"};
    }
    if (const std::string* c = s.get("VELMORA_APERTIUM_COMMAND")) out.apertium_command = *c;
    if (auto n = number_of(s, "VELMORA_TRANSLATE_WORKERS"))
        out.apertium_workers = static_cast<int>(*n);
    if (auto n = number_of(s, "VELMORA_TRANSLATE_TIMEOUT_MS"))
        out.time_limit = std::chrono::milliseconds(*n);
    if (const std::string* u = s.get("VELMORA_TRANSLATE_URL")) out.libretranslate_url = *u;
    if (const std::string* k = s.get("VELMORA_TRANSLATE_KEY")) out.libretranslate_key = *k;
    if (out.provider == TranslateSettings::Provider::libretranslate &&
        out.libretranslate_url.empty())
        return Error{"config",
                     "VELMORA_TRANSLATE_PROVIDER=libretranslate needs VELMORA_TRANSLATE_URL"};
    // The scheme check applies whenever a URL is set, whatever the provider.
    if (!out.libretranslate_url.empty() && !out.libretranslate_url.starts_with("http://") &&
        !out.libretranslate_url.starts_with("https://"))
        return Error{"config", "VELMORA_TRANSLATE_URL: must be an http:// or https:// URL"};
    // The Apertium command must be absolute even when another provider is chosen, matching what
    // ProcessPool::run requires of argv[0].
    if (out.apertium_command.empty() || out.apertium_command.front() != '/')
        return Error{"config", "VELMORA_APERTIUM_COMMAND: must be an absolute path"};
    return out;
}

std::shared_ptr<Translator> make_translator(const TranslateSettings& s) {
    using P = TranslateSettings::Provider;
    // "auto" prefers a configured endpoint, then Apertium only when this process may execute its
    // command, and NoTranslator when neither applies or the provider is "off". An explicit
    // "apertium" skips the access check, so a missing command shows up as an error when a
    // translation starts it.
    const bool use_endpoint = s.provider == P::libretranslate ||
                              (s.provider == P::automatic && !s.libretranslate_url.empty());
    if (use_endpoint)
        return std::make_shared<LibreTranslateTranslator>(s.libretranslate_url,
                                                          s.libretranslate_key, s.time_limit);
    const bool use_apertium =
        s.provider == P::apertium ||
        (s.provider == P::automatic && ::access(s.apertium_command.c_str(), X_OK) == 0);
    if (use_apertium)
        return std::make_shared<ApertiumTranslator>(
            s.apertium_command, std::make_shared<ProcessPool>(s.apertium_workers, s.time_limit));
    return std::make_shared<NoTranslator>();
}

Result<std::shared_ptr<Translator>> shared_translator(const config::Settings& settings) {
    static std::mutex mutex;
    static std::shared_ptr<Translator> made;
    std::lock_guard lock(mutex);
    // After the first success, later calls get the same translator whatever settings they pass; a
    // failed load stores nothing, so the next call tries again.
    if (made) return made;
    auto s = load_settings(settings);
    if (!s) return s.error();
    made = make_translator(*s);
    spdlog::info("translation: {}", made->describe());
    return made;
}

}  // namespace velmora::translate
