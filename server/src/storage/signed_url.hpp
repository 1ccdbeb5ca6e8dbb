#pragma once
// Tokens for signed object links: bound to bucket, object name and expiry by an
// HMAC-SHA256 under the server's secret. Any change to one of them breaks the MAC.
// A rendition's token also carries its transform: it opens that rendition only, never the
// original, and an original's token opens no rendition.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmora::storage {

class UrlSigner {
  public:
    explicit UrlSigner(std::string secret) : secret_(std::move(secret)) {}

    std::string sign(std::string_view bucket, std::string_view name, std::int64_t expires_at_unix,
                     std::string_view transform = {}) const;

    // Checks an original's token for exactly this bucket and name at time `now_unix`.
    Result<void> verify(std::string_view token, std::string_view bucket, std::string_view name,
                        std::int64_t now_unix) const;
    // Checks a rendition's token the same way and returns the transform it carries.
    Result<std::string> verify_rendition(std::string_view token, std::string_view bucket,
                                         std::string_view name, std::int64_t now_unix) const;

  private:
    Result<std::string> check(std::string_view token, std::string_view bucket,
                              std::string_view name, std::int64_t now_unix) const;
    std::string mac(std::string_view payload_b64) const;
    std::string secret_;
};

}  // namespace velmora::storage
