#pragma once
// WebSocket framing (RFC 6455) for the server side of the realtime sockets: the
// handshake's accept key, an incremental reader of the client's (masked) frames, and
// the header of the server's (unmasked) frames. Framing our own writes lets a socket
// send every queued message in one write, with bodies shared among sockets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::realtime::ws {

enum class Opcode : std::uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};

namespace close_code {
inline constexpr std::uint16_t normal = 1000;
inline constexpr std::uint16_t going_away = 1001;
inline constexpr std::uint16_t protocol_error = 1002;
inline constexpr std::uint16_t unsupported_data = 1003;
inline constexpr std::uint16_t policy = 1008;
inline constexpr std::uint16_t too_big = 1009;
inline constexpr std::uint16_t try_again_later = 1013;
}  // namespace close_code

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string accept_key(std::string_view client_key);

// The header of one unfragmented, unmasked frame carrying `payload_size` bytes.
std::string frame_header(Opcode op, std::size_t payload_size);

// A whole control frame (close carries a code and a reason of at most 123 bytes).
std::string close_frame(std::uint16_t code, std::string_view reason);
std::string pong_frame(std::string_view payload);

struct Message {
    Opcode op = Opcode::text;  // text, binary, close, ping or pong
    std::string payload;       // for close: the code (2 bytes) and reason as received
};

// Why a connection has to be closed: the code and reason to send back.
struct Violation {
    std::uint16_t code;
    std::string reason;
};

// Turns the client's bytes into messages: unmasks, joins fragments, and refuses what a
// client must not send (unmasked or reserved-bit frames, unknown opcodes, oversized or
// fragmented control frames, stray continuations, messages above the size limit).
class Reader {
  public:
    explicit Reader(std::size_t max_message_bytes) : max_message_(max_message_bytes) {}

    // Consumes `bytes`, appending each completed message to `out`. After a violation
    // the reader refuses everything; the caller closes the connection.
    std::optional<Violation> feed(std::string_view bytes, std::vector<Message>& out);

  private:
    std::optional<Violation> parse(std::vector<Message>& out);

    std::size_t max_message_;
    std::string pending_;  // bytes of a frame not complete yet
    std::string message_;  // fragments of a data message so far
    std::optional<Opcode> message_op_;
    bool failed_ = false;
};

}  // namespace velmora::realtime::ws
