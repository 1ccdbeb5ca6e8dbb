#pragma once
// HTTP messages as the server's modules see them, free of the transport library.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/byte_source.hpp"

namespace velmora::http {

struct Request {
    std::string method;  // upper case: GET, HEAD, POST, ...
    std::string target;  // as received: path and query, still percent-encoded
    std::string path;    // percent-decoded path, no query
    std::string query;   // raw query string after '?', still encoded ("+" not yet a space)
    std::map<std::string, std::string, std::less<>>
        headers;  // lower-case names; repeats joined by ", "
    std::string body;
    std::string remote_address;

    // The header's value, or "" when it is absent. `name` must be lower case.
    std::string_view header(std::string_view name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string_view{} : std::string_view(it->second);
    }
    // The first query parameter of that name, decoded ("+" is a space), if present.
    std::optional<std::string> query_param(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the body is this file's contents, streamed from disk (large downloads).
    std::optional<std::filesystem::path> file;
    // Or, when set, the body is read from this source while it is sent; its size is the
    // Content-Length. Reads happen on a network thread: keep them to local files or other
    // quick sources. A read error ends the connection mid-body, which the client sees as a
    // short read, never as a complete file.
    std::shared_ptr<ByteSource> source;

    void set_header(std::string name, std::string value);
    const std::string* find_header(std::string_view name) const;  // case-insensitive

    static Response json(int status, std::string body);
    static Response text(int status, std::string body,
                         std::string content_type = "text/plain; charset=utf-8");
    // {"code":…,"message":…,"details":…,"hint":…}: the error shape of the REST client library.
    static Response error(int status, std::string_view code, std::string_view message,
                          std::string_view details = {}, std::string_view hint = {});
};

}  // namespace velmora::http
