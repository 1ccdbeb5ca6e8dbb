// Feeds arbitrary bytes to the realtime socket's WebSocket frame reader and every text
// message it yields to the Phoenix frame decoder, for both protocol versions.
//
// The first byte steers: bit 0 wraps the rest into one masked text frame (so the decoder
// sees arbitrary text without the fuzzer having to find the framing first); bits 1-7 pick
// how the bytes are split into reads. Beyond not crashing: a decoded frame stays within the
// depth limit, and encoding it and decoding the result gives the same frame.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_input.hpp"
#include "realtime/phoenix_frame.hpp"
#include "realtime/ws_frame.hpp"

namespace {

using namespace velmora::realtime;

std::string masked_text_frame(std::string_view payload) {
    std::string out;
    out += static_cast<char>(0x81);  // FIN, text
    const std::size_t n = payload.size();
    if (n < 126) {
        out += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    out.append(mask, 4);
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
    return out;
}

void decode(std::string_view text) {
    for (Vsn vsn : {Vsn::v1, Vsn::v2}) {
        auto frame = decode_frame(text, vsn);
        if (!frame) {
            if (frame.error().code != "bad_frame") std::abort();
            continue;
        }
        if (velmora::json_input::nesting_depth(frame->payload.dump()) >= kMaxFrameDepth)
            std::abort();
        // A decoded frame encodes to text that decodes again, and encodes the same from
        // then on (numbers out of range may change once, to null).
        const std::string again = encode_frame(*frame, vsn);
        auto round = decode_frame(again, vsn);
        if (!round || round->topic != frame->topic || round->event != frame->event ||
            round->ref != frame->ref || round->join_ref != frame->join_ref)
            std::abort();
        const std::string third = encode_frame(*round, vsn);
        auto last = decode_frame(third, vsn);
        if (!last || encode_frame(*last, vsn) != third) std::abort();
        (void)reply_error(*frame, "x");
        (void)reply_ok(*frame);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t steer = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string bytes = (steer & 1) ? masked_text_frame(rest) : std::string(rest);

    ws::Reader reader(kMaxFrameBytes);
    std::vector<ws::Message> messages;
    const std::size_t step = 1 + (steer >> 1) * 7;
    std::string_view all(bytes);
    for (std::size_t at = 0; at < all.size(); at += step) {
        auto violation = reader.feed(all.substr(at, step), messages);
        for (const auto& m : messages) {
            if (m.payload.size() > kMaxFrameBytes) std::abort();
            if (m.op == ws::Opcode::text) decode(m.payload);
        }
        messages.clear();
        if (violation) break;
    }
    return 0;
}
