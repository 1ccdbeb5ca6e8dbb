#pragma once
// The translation providers: Apertium run locally, and any LibreTranslate-compatible endpoint.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "translate/process_pool.hpp"
#include "translate/translator.hpp"

namespace velmora::translate {

// Apertium's installed language pairs, as the interface's codes: English and Spanish, the
// pair Debian's apertium-eng-spa holds. Unknown-word marks are dropped (-u) and the input is
// read as plain text (-f txt), so markup in a message stays text in its translation.
class ApertiumTranslator final : public Translator {
  public:
    ApertiumTranslator(std::string command, std::shared_ptr<ProcessPool> pool)
        : command_(std::move(command)), pool_(std::move(pool)) {}
    Result<std::optional<std::string>> translate(const std::string& text, std::string_view from,
                                                 std::string_view to) override;
    std::string describe() const override;
    bool keeps_text_here() const override { return true; }
    // The mode that translates `from` into `to`, e.g. "eng-spa"; nullopt when not installed.
    static std::optional<std::string> mode_for(std::string_view from, std::string_view to);

  private:
    std::string command_;
    std::shared_ptr<ProcessPool> pool_;
};

// POST {url}/translate {q, source, target, format: "text", api_key}. A 400 answer that the
// language is not supported counts as "not covered"; any other failure is an error.
class LibreTranslateTranslator final : public Translator {
  public:
    LibreTranslateTranslator(std::string url, std::string key, std::chrono::milliseconds limit);
    Result<std::optional<std::string>> translate(const std::string& text, std::string_view from,
                                                 std::string_view to) override;
    std::string describe() const override;
    bool keeps_text_here() const override { return false; }
    // The endpoint's code for an interface language ("zh-Hant" is "zt").
    static std::string code_for(std::string_view language);

  private:
    std::string url_;
    std::string key_;
    std::chrono::milliseconds limit_;
};

}  // namespace velmora::translate
