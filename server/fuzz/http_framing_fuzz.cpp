// Feeds arbitrary bytes, as one connection's stream, to the request reader the server uses:
// the same Beast parser configuration, limits and framing checks (http/request_framing),
// request after request while the connection is kept alive, as server.cpp reads them.
//
// The first byte steers: bits 0-5 pick how many bytes each read returns, bit 6 picks a
// small route body limit instead of the server's. Beyond not crashing: whatever request is
// accepted has a body framed in exactly one way, within its limit, so no byte of one
// request is ever read as another.
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text.hpp"
#include "http/request_framing.hpp"
#include "http/server.hpp"

namespace {

namespace bhttp = boost::beast::http;
namespace framing = velmora::http::framing;

// A SyncReadStream over the fuzzer's bytes, returning at most `step` bytes per read.
class Feed {
  public:
    Feed(std::string_view data, std::size_t step) : data_(data), step_(step) {}

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
        if (at_ == data_.size()) {
            ec = boost::asio::error::eof;
            return 0;
        }
        ec = {};
        auto piece = data_.substr(at_, step_);
        std::size_t n =
            boost::asio::buffer_copy(buffers, boost::asio::buffer(piece.data(), piece.size()));
        at_ += n;
        return n;
    }

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers) {
        boost::system::error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

  private:
    std::string_view data_;
    std::size_t step_;
    std::size_t at_ = 0;
};

void check_refusal(const std::optional<framing::Refusal>& r) {
    if (r && r->status != 400 && r->status != 413 && r->status != 431) std::abort();
    if (r && r->message.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const velmora::http::ServerOptions options;  // the server's own limits
    const std::size_t step = 1 + (data[0] & 0x3F) * 5;
    const std::size_t limit = (data[0] & 0x40) ? 64 : options.max_body_bytes;
    Feed feed(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), step);
    boost::beast::flat_buffer buffer;

    for (int requests = 0; requests < 32; ++requests) {
        framing::Parser parser;
        framing::configure(parser, options.max_header_bytes);
        boost::system::error_code ec;
        bhttp::read_header(feed, buffer, parser, ec);
        if (ec) {
            check_refusal(framing::head_error(ec));
            return 0;
        }
        if (auto refusal = framing::check_head(parser)) {
            check_refusal(refusal);
            return 0;  // answered, connection closed
        }
        if (auto refusal = framing::declared_too_large(parser, limit)) {
            check_refusal(refusal);
            return 0;
        }
        framing::body_limit(parser, limit);
        if (!parser.is_done()) {
            bhttp::read(feed, buffer, parser, ec);
            if (ec) {
                check_refusal(framing::body_error(ec, limit));
                return 0;
            }
        }

        // An accepted request: its body was framed one way only.
        const auto& msg = parser.get();
        const std::size_t te = msg.count(bhttp::field::transfer_encoding);
        const std::size_t cl = msg.count(bhttp::field::content_length);
        if (msg.body().size() > limit) std::abort();
        if (te > 0) {
            if (te != 1 || cl != 0 || !parser.chunked() || msg.version() < 11) std::abort();
            auto v = msg[bhttp::field::transfer_encoding];
            if (!velmora::text::iequals(velmora::text::trim(std::string_view(v.data(), v.size())),
                                        "chunked"))
                std::abort();
        } else if (parser.chunked()) {
            std::abort();
        } else if (auto length = parser.content_length()) {
            if (msg.body().size() != *length) std::abort();
        } else if (!msg.body().empty()) {
            std::abort();
        }
        if (!msg.keep_alive()) return 0;
    }
    return 0;
}
