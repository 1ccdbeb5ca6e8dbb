// WebSocket framing of the realtime sockets: the handshake key, the server's frame headers
// and the reader of client frames (masking, fragments, control frames, refusals).
#include <gtest/gtest.h>

#include "realtime/ws_frame.hpp"

namespace velmora::realtime::ws {
namespace {

// A client frame as a browser sends it: masked, with the shortest length form.
std::string client_frame(std::uint8_t first_byte, std::string_view payload, bool masked = true) {
    // The first byte goes out exactly as the caller passes it, with FIN, reserved bits and opcode
    // included, so tests can build frames a browser would never send.
    std::string f(1, static_cast<char>(first_byte));
    const std::uint8_t mask_bit = masked ? 0x80 : 0;
    // Lengths under 126 fit in the second byte's low seven bits beside the mask bit; a masked
    // 2-byte payload gives 0x82.
    if (payload.size() < 126) {
        f.push_back(static_cast<char>(mask_bit | payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        f.push_back(static_cast<char>(mask_bit | 126));
        f.push_back(static_cast<char>(payload.size() >> 8));
        f.push_back(static_cast<char>(payload.size()));
    } else {
        // Longer payloads use the marker 127 and eight big-endian length bytes, written from the
        // top byte down.
        f.push_back(static_cast<char>(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            f.push_back(static_cast<char>(static_cast<std::uint64_t>(payload.size()) >> shift));
    }
    // A fixed mask makes every built frame the same from run to run. Unmasked frames carry no mask
    // bytes, and their payload goes out as is.
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked) f.append(mask, 4);
    // Each payload byte is XORed with mask byte i mod 4. Applying the same mask again gives back
    // the original text.
    for (std::size_t i = 0; i < payload.size(); ++i)
        f.push_back(masked ? static_cast<char>(payload[i] ^ mask[i & 3]) : payload[i]);
    return f;
}

// FIN bit of the first byte, and the low nibble is the opcode. Frames built without FIN are
// non-final fragments.
constexpr std::uint8_t kFin = 0x80;

TEST(RealtimeWsFrames, AcceptKeyAndHeaders) {
    // The handshake key is turned into the accept value the server must send back.
    EXPECT_EQ(accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

    struct Case {
        std::size_t size;
        std::string header;
    };
    // Each header is FIN|text (0x81) followed by the length form. 125 is the largest one-byte
    // length, and 126 switches to marker 0x7e plus 0x007e. 65535 is the largest 16-bit length, and
    // 65536 needs marker 0x7f with the eight bytes 00 00 00 00 00 01 00 00. Server headers carry
    // no mask bit.
    const Case cases[] = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7d"},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {65535, "\x81\x7e\xff\xff"},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_header(Opcode::text, c.size), c.header) << c.size;

    // 0x88 is FIN plus the close opcode. 0x06 counts two code bytes plus four reason bytes, and
    // 0x03 0xf5 is 1013 in big-endian.
    EXPECT_EQ(close_frame(1013, "slow"), std::string("\x88\x06\x03\xf5slow", 8));
    // A control frame's payload is at most 125 bytes. The 2 code bytes leave room for 123 of the
    // 200 reason bytes, and the header adds 2 more.
    EXPECT_EQ(close_frame(1000, std::string(200, 'x')).size(), 2u + 125u)
        << "a close reason is cut to fit a control frame";
}

TEST(RealtimeWsFrames, ReaderJoinsBytesAndFragmentsInAnyChunking) {
    const std::string big(70000, 'b');  // needs the 64-bit length form
    // Seven frames make five messages. The ping arrives between fragments and is delivered on its
    // own, before the fragmented text, which completes later.
    const std::string stream = client_frame(kFin | 0x1, R"(["1","1","phoenix","heartbeat",{}])") +
                               client_frame(0x1, "frag") +                  // text, not final
                               client_frame(kFin | 0x9, "are you there") +  // ping in between
                               client_frame(0x0, "men") +                   // continuation
                               client_frame(kFin | 0x0, "ted") +            // final piece
                               client_frame(kFin | 0x2, big) +              // binary
                               client_frame(kFin | 0x8, "\x03\xe8");        // close 1000

    // The same stream is fed whole, byte by byte, in 7-byte pieces and in 4096-byte pieces. The
    // reader must therefore keep partial headers, mask keys and payloads between calls.
    for (std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        // A 1 MiB limit lets the 70000-byte binary frame through.
        Reader reader(1 << 20);
        std::vector<Message> got;
        // On good input feed yields no violation and appends each finished message to got.
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk)
            ASSERT_FALSE(reader.feed(std::string_view(stream).substr(pos, chunk), got))
                << "chunk " << chunk;
        ASSERT_EQ(got.size(), 5u) << "chunk " << chunk;
        EXPECT_EQ(got[0].op, Opcode::text);
        EXPECT_EQ(got[0].payload, R"(["1","1","phoenix","heartbeat",{}])");
        EXPECT_EQ(got[1].op, Opcode::ping);
        EXPECT_EQ(got[1].payload, "are you there");
        EXPECT_EQ(got[2].op, Opcode::text);
        // The pieces frag, men and ted are joined into one text message under the opcode of the
        // first piece.
        EXPECT_EQ(got[2].payload, "fragmented");
        EXPECT_EQ(got[3].op, Opcode::binary);
        EXPECT_EQ(got[3].payload, big);
        EXPECT_EQ(got[4].op, Opcode::close);
    }
}

TEST(RealtimeWsFrames, ReaderRefusesWhatClientsMustNotSend) {
    struct Case {
        const char* what;
        std::string bytes;
        std::uint16_t code;
    };
    // Each case breaks a rule for client frames: no mask, reserved bit 0x40 set, opcode 3, or a
    // control frame without FIN or longer than 125 bytes. Others are a continuation with no
    // message open, a new data frame while a fragmented one is open, or a size over the 1024
    // limit. The 1000 and 100 byte pieces exceed that limit only together.
    const Case cases[] = {
        {"unmasked", client_frame(kFin | 0x1, "hi", false), close_code::protocol_error},
        {"reserved bit", client_frame(kFin | 0x40 | 0x1, "hi"), close_code::protocol_error},
        {"unknown opcode", client_frame(kFin | 0x3, "hi"), close_code::protocol_error},
        {"fragmented ping", client_frame(0x9, "hi"), close_code::protocol_error},
        {"long ping", client_frame(kFin | 0x9, std::string(126, 'p')), close_code::protocol_error},
        {"stray continuation", client_frame(kFin | 0x0, "hi"), close_code::protocol_error},
        {"message inside a message", client_frame(0x1, "a") + client_frame(kFin | 0x1, "b"),
         close_code::protocol_error},
        {"too big at once", client_frame(kFin | 0x1, std::string(1025, 'x')), close_code::too_big},
        {"too big in pieces",
         client_frame(0x1, std::string(1000, 'x')) +
             client_frame(kFin | 0x0, std::string(100, 'x')),
         close_code::too_big},
    };
    // Each case gets a fresh reader with a 1024-byte limit.
    for (const auto& c : cases) {
        Reader reader(1024);
        std::vector<Message> got;
        auto violation = reader.feed(c.bytes, got);
        // A refusal carries its close code and leaves got empty.
        ASSERT_TRUE(violation) << c.what;
        EXPECT_EQ(violation->code, c.code) << c.what;
        EXPECT_TRUE(got.empty()) << c.what;
        // Once failed, the reader keeps refusing, even a valid frame.
        EXPECT_TRUE(reader.feed(client_frame(kFin | 0x1, "later"), got))
            << c.what << ": a failed reader takes nothing more";
    }

    // The size limit is known from the header: an announced 2 GB frame is refused at once.
    Reader reader(1024);
    std::vector<Message> got;
    // The header is FIN|text, then the mask bit with marker 127 and the length bytes
    // 0x0000000080000000. No mask key or payload follows, so the refusal can only come from the
    // header.
    std::string huge_header("\x81\xff\x00\x00\x00\x00\x80\x00\x00\x00", 10);
    auto violation = reader.feed(huge_header, got);
    ASSERT_TRUE(violation);
    EXPECT_EQ(violation->code, close_code::too_big);
}

}  // namespace
}  // namespace velmora::realtime::ws
