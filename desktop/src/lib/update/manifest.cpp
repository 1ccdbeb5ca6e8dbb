/*
 * Parses a release manifest written in JSON and decides from it whether a newer release is offered
 * for this platform. parse_manifest checks the document's shape and copies every platform's url
 * and signature. find_update compares semantic versions and returns an Update only when the
 * offered version is strictly newer and has an https download address.
 */
#include "lib/update/manifest.hpp"

#include <nlohmann/json.hpp>

#include "lib/update/semver.hpp"
#include "lib/url.hpp"

namespace velmora::desktop {
namespace {

// An absent key or a non-string value becomes an empty string.
std::string optional_string(const nlohmann::json& doc, const char* key) {
    auto it = doc.find(key);
    return (it != doc.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view json) {
    auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded()) return fail("the release manifest is not JSON");
    if (!doc.is_object()) return fail("the release manifest is not a JSON object");
    Manifest m;
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string())
        return fail("the release manifest has no `version` text");
    // Example: "v1.4.0" becomes "1.4.0"; only the one leading letter is removed.
    m.version = version->get<std::string>();
    // A leading "v" is a common way of writing tags; the version itself follows it.
    if (!m.version.empty() && (m.version[0] == 'v' || m.version[0] == 'V')) m.version.erase(0, 1);
    m.notes = optional_string(doc, "notes");
    m.pub_date = optional_string(doc, "pub_date");
    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object())
        return fail("the release manifest has no `platforms` object");
    // One malformed platform entry fails the whole manifest, even one for a platform this program
    // does not use.
    for (auto& [key, entry] : platforms->items()) {
        if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() ||
            !entry.contains("signature") || !entry["signature"].is_string())
            return fail("platform `" + key + "` needs `url` and `signature` texts");
        m.platforms[key] = {entry["url"].get<std::string>(), entry["signature"].get<std::string>()};
    }
    return m;
}

Result<std::optional<Update>> find_update(const Manifest& manifest,
                                          std::string_view current_version,
                                          std::string_view platform) {
    auto offered = parse_semver(manifest.version);
    if (!offered) return fail("release manifest: " + offered.error());
    auto current = parse_semver(current_version);
    if (!current) return fail("current version: " + current.error());
    // An equal or older offered version means no update. That is a success with an empty value,
    // not an error.
    if (compare_semver(*offered, *current) <= 0) return std::optional<Update>{};
    // The versions are compared first, so a missing entry for this platform is an error only when
    // a newer release is offered.
    auto entry = manifest.platforms.find(std::string(platform));
    if (entry == manifest.platforms.end())
        return fail("the release " + manifest.version + " has no download for " +
                    std::string(platform));
    auto url = parse_url(entry->second.url);
    // The address must parse and use https. Update carries the normalised href, not the manifest's
    // original text.
    if (!url || url->scheme != "https")
        return fail("the download address of release " + manifest.version + " is not an https URL");
    return std::optional<Update>{Update{manifest.version, std::string(current_version), url->href(),
                                        entry->second.signature, manifest.notes}};
}

}  // namespace velmora::desktop
