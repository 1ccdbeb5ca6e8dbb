/*
 * Renders an outgoing message as CRLF-terminated RFC 5322 text with two base64 MIME parts, plain
 * text and HTML. validate guards the header fields before rendering. bare_address is shared with
 * the mailers for envelope addresses and the Message-ID domain.
 */
#include "mail/message.hpp"

#include <sodium.h>

#include <ctime>

namespace velmora::mail {

namespace {

bool has_line_break(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

std::string base64(const std::string& data) {
    if (sodium_init() < 0) return {};
    // The encoded length includes room for a terminating NUL, which the resize then drops.
    std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                      data.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// Body lines of at most 76 characters, as MIME requires.
std::string wrapped_base64(const std::string& data) {
    std::string encoded = base64(data), out;
    // Cuts the encoded text into 76-character lines. For example, 100 encoded characters become a
    // line of 76 and a line of 24, each ending in CRLF.
    for (std::size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\r\n";
    return out;
}

bool is_ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// A non-ASCII subject becomes an RFC 2047 encoded word in UTF-8 base64. A plain ASCII subject is
// left as it is.
std::string encode_header(const std::string& value) {
    return is_ascii(value) ? value : "=?UTF-8?B?" + base64(value) + "?=";
}

}  // namespace

std::string bare_address(const std::string& mailbox) {
    const auto open = mailbox.rfind('<');
    const auto close = mailbox.rfind('>');
    // Uses the last '<' and the last '>', and only when '>' comes after '<'. Any other text is
    // returned unchanged.
    if (open != std::string::npos && close != std::string::npos && close > open)
        return mailbox.substr(open + 1, close - open - 1);
    return mailbox;
}

Result<void> validate(const Message& m) {
    if (has_line_break(m.from) || has_line_break(m.to) || has_line_break(m.subject))
        return Error{"mail", "An e-mail header may not contain a line break"};
    const auto at = m.to.find('@');
    // Requires an '@' with text on both sides. It rejects spaces, angle brackets, commas,
    // semicolons and quotes, which would turn the field into a list or a display name.
    if (at == std::string::npos || at == 0 || at + 1 == m.to.size() ||
        m.to.find_first_of(" <>,;\"") != std::string::npos)
        return Error{"mail", "The recipient is not a plain e-mail address"};
    return {};
}

std::string to_rfc5322(const Message& m, const std::string& date, const std::string& message_id) {
    // The boundary takes the random part of the Message-ID. It contains '-', which base64 never
    // produces, so no body line can match it.
    const std::string boundary = "velmora-alt-" + message_id.substr(0, message_id.find('@'));
    std::string out;
    out += "From: " + m.from + "\r\n";
    out += "To: " + m.to + "\r\n";
    out += "Subject: " + encode_header(m.subject) + "\r\n";
    out += "Date: " + date + "\r\n";
    out += "Message-ID: <" + message_id + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary + "\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    out += wrapped_base64(m.text);
    out += "--" + boundary + "\r\n";
    out += "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    out += wrapped_base64(m.html);
    out += "--" + boundary + "--\r\n";
    return out;
}

std::string rfc5322_date_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // Uses UTC, which is what makes the fixed "+0000" offset correct.
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

}  // namespace velmora::mail
