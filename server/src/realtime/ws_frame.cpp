/*
 * Implements server-side WebSocket framing: the handshake accept key, headers and control frames
 * for the server's unmasked frames, and a Reader for the client's bytes. Reader::feed appends to
 * pending_ and calls parse, which consumes whole frames, unmasks them, joins data fragments in
 * message_, and leaves a partial frame for the next feed. The first violation sets failed_, and
 * every later feed is refused.
 */
#include "realtime/ws_frame.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>

namespace velmora::realtime::ws {
namespace {

constexpr std::string_view kHandshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t kMaxControlPayload = 125;

bool is_control(Opcode op) {
    return static_cast<std::uint8_t>(op) & 0x8;
}

bool known(std::uint8_t op) {
    return op <= 0x2 || (op >= 0x8 && op <= 0xA);
}

}  // namespace

std::string accept_key(std::string_view client_key) {
    std::string input(client_key);
    input += kHandshakeGuid;
    std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
    // Base64 of the 20-byte digest is 4 * 7 = 28 characters; EVP_EncodeBlock adds a terminating
    // NUL, hence 29, and returns 28.
    std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
    int n = EVP_EncodeBlock(encoded.data(), digest.data(), SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n));
}

std::string frame_header(Opcode op, std::size_t size) {
    std::string h;
    h.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(op)));
    // The first byte sets FIN and no mask bit; a size of 300 takes the two-byte form 126, 0x01,
    // 0x2C.
    if (size < 126) {
        h.push_back(static_cast<char>(size));
    } else if (size <= 0xFFFF) {
        h.push_back(126);
        h.push_back(static_cast<char>(size >> 8));
        h.push_back(static_cast<char>(size));
    } else {
        h.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            h.push_back(static_cast<char>(static_cast<std::uint64_t>(size) >> shift));
    }
    return h;
}

std::string close_frame(std::uint16_t code, std::string_view reason) {
    // Two code bytes plus at most 123 reason bytes keep the payload within the 125-byte
    // control-frame limit.
    reason = reason.substr(0, kMaxControlPayload - 2);
    std::string body;
    body.push_back(static_cast<char>(code >> 8));
    body.push_back(static_cast<char>(code));
    body += reason;
    return frame_header(Opcode::close, body.size()) + body;
}

std::string pong_frame(std::string_view payload) {
    payload = payload.substr(0, kMaxControlPayload);
    return frame_header(Opcode::pong, payload.size()) + std::string(payload);
}

std::optional<Violation> Reader::feed(std::string_view bytes, std::vector<Message>& out) {
    if (failed_) return Violation{close_code::protocol_error, "connection already failed"};
    pending_.append(bytes);
    auto v = parse(out);
    if (v) failed_ = true;
    return v;
}

std::optional<Violation> Reader::parse(std::vector<Message>& out) {
    std::size_t pos = 0;
    auto fail = [](std::uint16_t code, std::string reason) {
        return std::optional<Violation>(Violation{code, std::move(reason)});
    };
    // pos counts the bytes of whole frames consumed in this call; a frame not yet complete breaks
    // out and stays in pending_ for the next feed.
    while (pending_.size() - pos >= 2) {
        auto b0 = static_cast<std::uint8_t>(pending_[pos]);
        auto b1 = static_cast<std::uint8_t>(pending_[pos + 1]);
        const bool fin = b0 & 0x80;
        const std::uint8_t raw_op = b0 & 0x0F;
        // These checks need only the first two bytes, so a bad frame is refused before its body
        // arrives.
        if (b0 & 0x70) return fail(close_code::protocol_error, "reserved bits set");
        if (!known(raw_op)) return fail(close_code::protocol_error, "unknown opcode");
        if (!(b1 & 0x80)) return fail(close_code::protocol_error, "client frames must be masked");
        const auto op = static_cast<Opcode>(raw_op);

        std::size_t header = 2;
        std::uint64_t length = b1 & 0x7F;
        if (length == 126) {
            if (pending_.size() - pos < 4) break;
            length =
                (static_cast<std::uint64_t>(static_cast<std::uint8_t>(pending_[pos + 2])) << 8) |
                static_cast<std::uint8_t>(pending_[pos + 3]);
            header = 4;
        } else if (length == 127) {
            if (pending_.size() - pos < 10) break;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | static_cast<std::uint8_t>(pending_[pos + 2 + i]);
            header = 10;
        }
        if (is_control(op) && (!fin || length > kMaxControlPayload))
            return fail(close_code::protocol_error, "control frames must be short and whole");
        if (!is_control(op)) {
            if (op == Opcode::continuation && !message_op_)
                return fail(close_code::protocol_error, "continuation without a message");
            if (op != Opcode::continuation && message_op_)
                return fail(close_code::protocol_error, "new message inside a fragmented one");
            // Testing length alone first keeps a huge 64-bit length from wrapping the sum; the
            // limit is checked as soon as the header is read.
            if (length > max_message_ || message_.size() + length > max_message_)
                return fail(close_code::too_big, "message too large");
        }
        // header excludes the 4-byte mask key: a masked 5-byte text frame has header 2 and total
        // 11.
        const std::size_t total = header + 4 + static_cast<std::size_t>(length);
        if (pending_.size() - pos < total) break;

        const char* mask = pending_.data() + pos + header;
        std::string payload = pending_.substr(pos + header + 4, static_cast<std::size_t>(length));
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i & 3];
        pos += total;

        // Control frames may arrive between fragments of a data message; they are delivered at
        // once without touching message_.
        if (is_control(op)) {
            out.push_back(Message{op, std::move(payload)});
            continue;
        }
        // Only the first fragment sets the message's opcode; continuations keep it until FIN
        // delivers the joined payload and resets the state.
        if (op != Opcode::continuation) message_op_ = op;
        message_ += payload;
        if (fin) {
            out.push_back(Message{*message_op_, std::move(message_)});
            message_.clear();
            message_op_.reset();
        }
    }
    pending_.erase(0, pos);
    return std::nullopt;
}

}  // namespace velmora::realtime::ws
