#pragma once
// Machine translation behind one small port. A provider answers a translation, "not covered"
// (nullopt: this pair of languages is not one it translates; the reader sees the text as
// written, and that is no failure), or an error (it could not answer now: the caller may try
// again later). Language codes are the interface's: "en", "es", "zh-Hant", ...
//
// Providers are called from request handlers and job workers at once; every implementation is
// safe to call from several threads.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "config/settings.hpp"

namespace velmora::translate {

class Translator {
  public:
    virtual ~Translator() = default;
    virtual Result<std::optional<std::string>> translate(const std::string& text,
                                                         std::string_view from,
                                                         std::string_view to) = 0;
    // For the log: which provider this is (never its key).
    virtual std::string describe() const = 0;
    // Whether the text stays on this server. Protected (IEP, medical) text is only ever given
    // to a provider that keeps it here.
    virtual bool keeps_text_here() const = 0;
};

// Covers nothing: the choice when no provider is configured or available.
class NoTranslator final : public Translator {
  public:
    Result<std::optional<std::string>> translate(const std::string&, std::string_view,
                                                 std::string_view) override {
        return std::optional<std::string>{};
    }
    std::string describe() const override { return "no translation"; }
    bool keeps_text_here() const override { return true; }
};

struct TranslateSettings {
    enum class Provider { automatic, apertium, libretranslate, off };
    Provider provider = Provider::automatic;
    std::string apertium_command = "/usr/bin/apertium";
    int apertium_workers = 2;
    std::string libretranslate_url;
    std::string libretranslate_key;  // never logged
    std::chrono::milliseconds time_limit{10000};
};

Result<TranslateSettings> load_settings(const config::Settings& settings);

// The provider the settings choose. Automatic: the LibreTranslate-compatible endpoint when
// its URL is set, else Apertium when its command is installed, else none.
std::shared_ptr<Translator> make_translator(const TranslateSettings& settings);

// The server's one translator, made from its settings at first use; request handlers and job
// workers share it, so the limit on Apertium processes holds for the whole server.
Result<std::shared_ptr<Translator>> shared_translator(const config::Settings& settings);

}  // namespace velmora::translate
