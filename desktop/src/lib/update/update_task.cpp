/*
 * Runs the update flow. obtain_updater validates the endpoint and key, check fetches and parses
 * the manifest, the user is asked, and download_and_install verifies the image before installing
 * it. Each step returns a Result; run_update_task logs any failure and returns, so restart is
 * reached only after a successful install. All network, UI and install work goes through
 * UpdateHost.
 */
#include "lib/update/update_task.hpp"

#include "lib/logging.hpp"
#include "lib/update/manifest.hpp"
#include "lib/update/minisign.hpp"
#include "lib/url.hpp"

namespace velmora::desktop {

platform::Prompt update_prompt(const std::string& new_version, const std::string& current_version) {
    return {"Update available",
            "Velmora " + new_version + " is available (you have " + current_version +
                "). Install it now? Velmora will restart.",
            "Update now", "Later"};
}

namespace {

struct Updater {
    MinisignPublicKey key;
    std::string endpoint;
};

// Both the endpoint and the key are validated before any network access. The key is parsed once
// here and reused to check the image.
Result<Updater> obtain_updater(const UpdaterSettings& settings) {
    auto endpoint = parse_url(settings.endpoint);
    if (!endpoint) return fail("update endpoint: " + endpoint.error());
    if (endpoint->scheme != "https") return fail("the update endpoint is not an https address");
    auto key = parse_minisign_public_key(settings.public_key);
    if (!key) return fail(key.error());
    return Updater{*key, endpoint->href()};
}

Result<std::optional<Update>> check(const Updater& updater, const UpdaterSettings& settings,
                                    UpdateHost& host) {
    auto text = host.download(updater.endpoint);
    if (!text) return fail(text.error());
    auto manifest = parse_manifest(*text);
    if (!manifest) return fail(manifest.error());
    // find_update gives an empty optional when the manifest version is not newer than the running
    // one.
    return find_update(*manifest, settings.current_version);
}

Result<void> download_and_install(const Updater& updater, const Update& update, UpdateHost& host) {
    // The whole image is held in memory, so the bytes that were verified are exactly the bytes
    // passed to install.
    auto image = host.download(update.url);
    if (!image) return fail(image.error());
    // Nothing downloaded is written or run before its signature is proven.
    auto verified = verify_minisign(updater.key, update.signature, *image);
    // Only success matters here; the trusted comment that is returned goes unused.
    if (!verified) return fail(verified.error());
    return host.install(*image);
}

}  // namespace

void run_update_task(const UpdaterSettings& settings, UpdateHost& host) {
    log_info("checking for updates");
    auto updater = obtain_updater(settings);
    if (!updater) {
        log_warn("updater unavailable: {}", updater.error());
        return;
    }
    auto found = check(*updater, settings, host);
    if (!found) {
        log_warn("update check failed: {}", found.error());
        return;
    }
    // The check succeeded, but the optional is empty, meaning no newer release.
    if (!found->has_value()) {
        log_info("no update available");
        return;
    }
    const Update& update = **found;
    log_info("update {} available", update.version);

    auto prompt = update_prompt(update.version, update.current_version);
    // The window is brought forward first, because ask blocks this thread until the user answers.
    host.show_main_window();
    bool confirmed = host.ask(prompt);
    log_info("update prompt answered: {}", confirmed ? "update now" : "later");
    if (!confirmed) return;

    auto installed = download_and_install(*updater, update, host);
    if (!installed) {
        log_warn("update install failed: {}", installed.error());
        return;
    }
    // Reached only after install returned success.
    host.restart();
}

}  // namespace velmora::desktop
