#pragma once
// An outgoing e-mail and its RFC 5322 / MIME form (multipart/alternative: plain text and HTML).
#include <string>

#include "common/result.hpp"

namespace velmora::mail {

struct Message {
    std::string from;     // "Name <address>" or a bare address
    std::string to;       // one bare address
    std::string subject;  // UTF-8
    std::string text;     // UTF-8 plain text
    std::string html;     // UTF-8 HTML
};

// Refuses header values with line breaks (header injection) and recipients that are not a plain
// address.
Result<void> validate(const Message& message);

// The complete message with CRLF line ends; `date` in RFC 5322 form, `message_id` without <>.
std::string to_rfc5322(const Message& message, const std::string& date,
                       const std::string& message_id);

std::string rfc5322_date_now();

// The bare address inside "Name <address>" (or the text itself).
std::string bare_address(const std::string& mailbox);

}  // namespace velmora::mail
