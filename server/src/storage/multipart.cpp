/*
 * Splits a multipart/form-data upload into its one file part and its cacheControl and metadata
 * text parts. multipart_boundary takes the boundary from the Content-Type header.
 * parse_upload_form then walks the body from delimiter to delimiter, reads each part's header
 * lines and sorts the part by its Content-Disposition parameters. The file stays a view into the
 * body, so the body must outlive the form. Every failure is an InvalidRequest error.
 */
#include "storage/multipart.hpp"

#include <algorithm>
#include <cctype>

#include "storage/content_type.hpp"

namespace velmora::storage {
namespace {

Error bad(std::string why) {
    return Error{"InvalidRequest", "Malformed upload form: " + why};
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Value of `key=` in a header such as `form-data; name=""; filename="blob"`.
std::optional<std::string> param(std::string_view header, std::string_view key) {
    // The key is matched in a lowered copy, but the value is read from the original header, so its
    // case is kept. Positions line up because tolower keeps the length.
    std::string lowered = lower(header);
    std::size_t pos = 0;
    std::string needle = std::string(key) + "=";
    while ((pos = lowered.find(needle, pos)) != std::string::npos) {
        // The key must start the header or follow ';' or ' '. In `form-data; filename="a"` the
        // "name=" inside filename is preceded by 'e' and skipped.
        bool at_start = pos == 0 || lowered[pos - 1] == ';' || lowered[pos - 1] == ' ';
        if (!at_start) {
            pos += needle.size();
            continue;
        }
        std::string_view rest = header.substr(pos + needle.size());
        // A quoted value ends at the first unescaped quote, and a backslash takes the next
        // character literally; a missing closing quote gives nullopt. An unquoted value runs to
        // the next ';' and is trimmed.
        if (!rest.empty() && rest.front() == '"') {
            std::string out;
            for (std::size_t i = 1; i < rest.size(); ++i) {
                if (rest[i] == '\\' && i + 1 < rest.size())
                    out += rest[++i];
                else if (rest[i] == '"')
                    return out;
                else
                    out += rest[i];
            }
            return std::nullopt;
        }
        return std::string(trim(rest.substr(0, rest.find(';'))));
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> multipart_boundary(std::string_view content_type) {
    if (normalize_mime(content_type) != "multipart/form-data")
        return bad("not multipart/form-data");
    auto b = param(content_type, "boundary");
    if (!b || b->empty() || b->size() > 200) return bad("missing boundary");
    return *b;
}

Result<UploadForm> parse_upload_form(std::string_view body, std::string_view boundary) {
    // Anything before the first delimiter (the preamble) is skipped.
    std::string delim = "--" + std::string(boundary);
    std::size_t pos = body.find(delim);
    if (pos == std::string_view::npos) return bad("boundary not found");
    UploadForm form;
    bool have_file = false;
    for (;;) {
        pos += delim.size();
        // After a delimiter, "--" ends the form and whatever follows is ignored; CRLF starts
        // another part, and anything else is refused.
        if (body.substr(pos, 2) == "--") break;  // closing delimiter
        if (body.substr(pos, 2) != "\r\n") return bad("bad delimiter line");
        pos += 2;
        std::size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos) return bad("part headers not terminated");
        std::string_view headers = body.substr(pos, head_end - pos);
        std::size_t data_start = head_end + 4;
        // The CRLF before the next delimiter belongs to the delimiter, not the data:
        // "…\r\n\r\nabc\r\n--B--" gives the data "abc".
        std::size_t next = body.find("\r\n" + delim, data_start);
        if (next == std::string_view::npos) return bad("part not terminated");
        std::string_view data = body.substr(data_start, next - data_start);

        std::optional<std::string> disposition, type;
        std::size_t line_start = 0;
        // The <= bound lets the last header line, which has no CRLF after it, still be read. Lines
        // without a colon are ignored, and a repeated header keeps its last value.
        while (line_start <= headers.size()) {
            std::size_t eol = headers.find("\r\n", line_start);
            std::string_view line =
                headers.substr(line_start, eol == std::string_view::npos ? eol : eol - line_start);
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string name = lower(trim(line.substr(0, colon)));
                std::string value(trim(line.substr(colon + 1)));
                if (name == "content-disposition") disposition = value;
                if (name == "content-type") type = value;
            }
            if (eol == std::string_view::npos) break;
            line_start = eol + 2;
        }
        if (!disposition) return bad("part without Content-Disposition");
        auto field = param(*disposition, "name").value_or("");
        // Any part with a filename parameter is the file, whatever its field name, and a second
        // one is refused. Without a Content-Type it defaults to application/octet-stream.
        if (param(*disposition, "filename")) {
            if (have_file) return bad("more than one file");
            have_file = true;
            form.file = data;
            form.file_content_type = type.value_or("application/octet-stream");
        } else if (field == "cacheControl") {
            form.cache_control = std::string(data);
        } else if (field == "metadata") {
            form.metadata_json = std::string(data);
        }
        // next points at the CRLF before the delimiter; skipping it leaves pos at the delimiter,
        // which the loop's first step passes over.
        pos = next + 2;
    }
    if (!have_file) return bad("no file part");
    return form;
}

}  // namespace velmora::storage
