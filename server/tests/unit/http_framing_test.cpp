// The framing of requests as the server reads them (http/request_framing): which heads and
// bodies are refused, with what status, so that no byte of a body is ever read as a request.
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>
#include <string>
#include <string_view>

#include "http/request_framing.hpp"

namespace velmora::http::framing {
namespace {

namespace bhttp = boost::beast::http;

// The bytes of one connection, read `step` at a time.
class Feed {
  public:
    Feed(std::string_view data, std::size_t step) : data_(data), step_(step) {}
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        if (at_ == data_.size()) {
            ec = boost::asio::error::eof;
            return 0;
        }
        ec = {};
        auto piece = data_.substr(at_, step_);
        auto n = boost::asio::buffer_copy(buffers, boost::asio::buffer(piece.data(), piece.size()));
        at_ += n;
        return n;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        boost::system::error_code ec;
        auto n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

  private:
    std::string_view data_;
    std::size_t step_;
    std::size_t at_ = 0;
};

struct Outcome {
    // served is true only once the whole request, body included, has been read.
    std::optional<Refusal> refusal;  // nullopt: served (or closed without an answer)
    std::string body;
    bool served = false;
};

// Reads one request as server.cpp does: head, framing check, declared size, body.
Outcome read_one(std::string_view bytes, std::size_t limit = 1 << 20, std::size_t step = 7) {
    // The limit defaults to 1 MiB and the step to 7 bytes, so tokens such as CRLF get split across
    // reads.
    Feed feed(bytes, step);
    boost::beast::flat_buffer buffer;
    Parser parser;
    // The 20000-byte header in APeerThatGoesAwayGetsNoAnswer is larger than this 16384 and expects
    // 431.
    configure(parser, 16384);
    boost::system::error_code ec;
    // Checks run in this order: a failed head read, then the framing rules, then a declared length
    // above the limit. All three happen before any body byte is read.
    bhttp::read_header(feed, buffer, parser, ec);
    if (ec) return {head_error(ec), "", false};
    if (auto r = check_head(parser)) return {r, "", false};
    if (auto r = declared_too_large(parser, limit)) return {r, "", false};
    // The limit is set on the parser before the body is read, so chunked bodies with no declared
    // size are also stopped at it.
    body_limit(parser, limit);
    if (!parser.is_done()) {
        bhttp::read(feed, buffer, parser, ec);
        // body_error receives the limit so it can tell an over-limit body (413) from a malformed
        // one (400).
        if (ec) return {body_error(ec, limit), "", false};
    }
    return {std::nullopt, parser.get().body(), true};
}

// Builds a POST with a Host header, the given extra fields and the body. version lets a test send
// HTTP/1.0.
std::string post(std::string_view fields, std::string_view body, std::string_view version = "1.1") {
    return "POST /rest/v1/t HTTP/" + std::string(version) + "\r\nHost: x\r\n" +
           std::string(fields) + "\r\n\r\n" + std::string(body);
}

TEST(HttpFraming, OnlyExactlyChunkedIsReadAsATransferCoding) {
    // A second request follows the chunked body in the same bytes. A served case must return only
    // "hello", so those trailing bytes never become part of this body.
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        std::string fields;
        int status;  // 0: served
        const char* message;
    };
    // Only a single Transfer-Encoding whose value is exactly chunked, in any letter case, is
    // served. Lists, other codings, parameters, empty values, repeated headers and any mix with
    // Content-Length are refused with 400. Where message is nullptr, only the status is checked.
    const Case cases[] = {
        {"Transfer-Encoding: identity", 400, "unsupported transfer coding"},
        {"Transfer-Encoding: gzip", 400, "unsupported transfer coding"},
        {"Transfer-Encoding: xchunked", 400, "unsupported transfer coding"},
        {"Transfer-Encoding: chunkedx", 400, "unsupported transfer coding"},
        {"Transfer-Encoding: chunked, identity", 400, "unsupported transfer coding"},
        {"Transfer-Encoding: gzip, chunked", 400, "unsupported transfer coding"},
        {"Transfer-Encoding: chunked;q=1", 400, nullptr},
        {"Transfer-Encoding: ", 400, nullptr},
        {"Transfer-Encoding: identity\r\nTransfer-Encoding: chunked", 400,
         "unsupported transfer coding"},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked", 400,
         "unsupported transfer coding"},
        // With Content-Length, in either order.
        {"Transfer-Encoding: identity\r\nContent-Length: 0", 400, "unsupported transfer coding"},
        {"Content-Length: 0\r\nTransfer-Encoding: identity", 400, nullptr},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5", 400, nullptr},
        {"Content-Length: 5\r\nTransfer-Encoding: chunked", 400, nullptr},
        // Served: exactly chunked, in any letter case.
        {"Transfer-Encoding: chunked", 0, nullptr},
        {"Transfer-Encoding: Chunked", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        auto out = read_one(post(c.fields, "5\r\nhello\r\n0\r\n\r\n" + smuggled));
        if (c.status == 0) {
            EXPECT_TRUE(out.served);
            EXPECT_EQ(out.body, "hello");
            continue;
        }
        ASSERT_TRUE(out.refusal);
        EXPECT_EQ(out.refusal->status, c.status);
        if (c.message) {
            EXPECT_EQ(out.refusal->message, c.message);
        }
    }
}

TEST(HttpFraming, TransferEncodingInHttp10IsRefused) {
    // This is the same chunked body that is served under 1.1; it is refused only because of the
    // version.
    auto out = read_one(post("Transfer-Encoding: chunked", "0\r\n\r\n", "1.0"));
    ASSERT_TRUE(out.refusal);
    EXPECT_EQ(out.refusal->status, 400);
}

TEST(HttpFraming, MalformedChunksAre400AndOversizeBodies413) {
    struct Case {
        const char* what;
        std::string body;
        std::size_t limit;
        int status;
    };
    // Chunk sizes are hex. A size that doesn't fit in 64 bits, a non-hex size, or data longer than
    // its size gives 400 with one message. Going over the limit gives 413, even for a single chunk
    // whose declared size alone exceeds it.
    const Case cases[] = {
        {"chunk size overflows 64 bits", "ffffffffffffffffff\r\nhello\r\n0\r\n\r\n", 1 << 20, 400},
        {"chunk size of 2^64", "10000000000000000\r\nx\r\n0\r\n\r\n", 1 << 20, 400},
        {"chunk size not hex", "zz\r\nhello\r\n0\r\n\r\n", 1 << 20, 400},
        {"chunk data longer than its size", "2\r\nhello\r\n0\r\n\r\n", 1 << 20, 400},
        {"chunks over the limit", "5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n", 8, 413},
        {"one chunk size over the limit", "ffffffff\r\n", 8, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = read_one(post("Transfer-Encoding: chunked", c.body), c.limit);
        ASSERT_TRUE(out.refusal);
        EXPECT_EQ(out.refusal->status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(out.refusal->message, "malformed chunked body");
        }
    }
    // A Content-Length of 9 against a limit of 8 is refused from the head alone, by
    // declared_too_large.
    auto declared = read_one(post("Content-Length: 9", "123456789"), 8);
    ASSERT_TRUE(declared.refusal);
    EXPECT_EQ(declared.refusal->status, 413);
}

TEST(HttpFraming, APeerThatGoesAwayGetsNoAnswer) {
    // Mid-body and before any head: closed without an answer.
    EXPECT_FALSE(read_one(post("Content-Length: 10", "12345")).refusal);
    EXPECT_FALSE(read_one(post("Transfer-Encoding: chunked", "5\r\nhel")).refusal);
    EXPECT_FALSE(read_one("").refusal);
    // A broken head is answered.
    auto bad = read_one("GARBAGE\r\n\r\n");
    ASSERT_TRUE(bad.refusal);
    EXPECT_EQ(bad.refusal->status, 400);
    // This 20000-byte header value exceeds the 16384 passed to configure and is answered with 431.
    auto big = read_one("GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n");
    ASSERT_TRUE(big.refusal);
    EXPECT_EQ(big.refusal->status, 431);
}

}  // namespace
}  // namespace velmora::http::framing
