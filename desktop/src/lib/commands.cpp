/*
 * Dispatches a command message posted by the page. It refuses pages outside the application's
 * origin, parses the {cmd, args} envelope, and then runs notify or open_external. The platform
 * notifier and opener receive a finish callback that turns an optional error text into a call to
 * reject or to resolve. Any other command name is rejected as not found.
 */
#include "lib/commands.hpp"

#include <nlohmann/json.hpp>

#include "lib/navigation.hpp"
#include "lib/text.hpp"
#include "lib/url.hpp"

namespace velmora::desktop {
namespace {

std::string argument_error(const std::string& command, const std::string& key) {
    return "invalid args `" + key + "` for command `" + command + "`: command " + command +
           " missing required key " + key + " or it is not a string";
}

// Returns a pointer into args, valid only while args lives. It is null when args is not an object,
// the key is absent, or its value is not a string.
const std::string* string_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace

void CommandHandler::handle(const std::string& page_url, const std::string& message_json,
                            std::function<void()> resolve,
                            std::function<void(std::string)> reject) {
    // The origin is checked before the message is parsed, so a page outside the trusted origins
    // gets the same refusal whatever it posted.
    if (!is_trusted_command_origin(page_url, development_build_)) {
        reject("command refused: the page " + page_url + " is not the application");
        return;
    }
    // Parses without exceptions: malformed JSON gives a discarded value instead of throwing.
    nlohmann::json message = nlohmann::json::parse(message_json, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("cmd") ||
        !message["cmd"].is_string()) {
        reject("invalid command message: expected {cmd, args}");
        return;
    }
    const std::string name = message["cmd"].get<std::string>();
    // A missing args defaults to an empty object, so each command then fails on its first required
    // key.
    const nlohmann::json args = message.value("args", nlohmann::json::object());

    // Holds copies of both callbacks, so the platform service can still call it after handle has
    // returned.
    auto finish = [resolve, reject](std::optional<std::string> error) {
        if (error)
            reject(*error);
        else
            resolve();
    };

    if (name == "notify") {
        const std::string* title = string_arg(args, "title");
        if (!title) return reject(argument_error(name, "title"));
        const std::string* body = string_arg(args, "body");
        if (!body) return reject(argument_error(name, "body"));
        // The title and body are cut to 80 and 200 code points before display, without splitting a
        // UTF-8 sequence.
        notifier_.show(truncate_code_points(*title, kNotifyTitleLimit),
                       truncate_code_points(*body, kNotifyBodyLimit), finish);
        return;
    }
    if (name == "open_external") {
        const std::string* text = string_arg(args, "url");
        if (!text) return reject(argument_error(name, "url"));
        auto url = parse_url(*text);
        if (!url) return reject(url.error());
        // Only https and mailto reach the system opener; any other scheme, including plain http,
        // is rejected.
        if (url->scheme != "https" && url->scheme != "mailto") return reject("blocked");
        opener_.open(url->href(), finish);
        return;
    }
    reject("command " + name + " not found");
}

}  // namespace velmora::desktop
