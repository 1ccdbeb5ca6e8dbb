// Runs the photo-cleaning cases of tests/data/storage/jpeg.cases (the file says how they
// are written).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "storage/jpeg.hpp"

namespace velmora::storage {
namespace {

// Turns each pair of hex digits into one byte. A trailing odd digit is ignored, and separators are
// not allowed.
std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// A backslash followed by a digit becomes the byte with that value, so "\0" yields a zero byte.
// All other characters are copied as they are, including a backslash that is not followed by a
// digit.
std::string from_text(std::string_view quoted) {
    std::string out;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size() && std::isdigit(quoted[i + 1])) {
            out += static_cast<char>(quoted[++i] - '0');
        } else {
            out += quoted[i];
        }
    }
    return out;
}

std::string be16(int v) {
    // Big-endian 16-bit value. For example, 300 gives the bytes 0x01 0x2c.
    return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
}

std::string segment(int marker, const std::string& payload) {
    // A JPEG marker segment: 0xFF, the marker, then a length that counts its own two bytes. A
    // 5-byte payload therefore gets length 7.
    return std::string{'\xff', static_cast<char>(marker)} +
           be16(static_cast<int>(payload.size()) + 2) + payload;
}

std::string frame(int marker, std::string_view args) {
    const auto comma = args.find(',');
    const int w = std::stoi(std::string(args.substr(0, comma)));
    const int h = std::stoi(std::string(args.substr(comma + 1)));
    // Args are "width,height". The payload is 8-bit precision, height before width, then one
    // component with id 1, sampling 0x11 and quantisation table 0.
    return segment(marker, "\x08" + be16(h) + be16(w) + std::string("\x01\x01\x11\x00", 4));
}

// One piece of the notation; fails the test on an unknown one.
std::string piece(const std::string& token) {
    const auto inner = [&](std::string_view name) {
        // Takes the text between "NAME(" and the final character. For example, "SOF(4,3)" gives
        // "4,3".
        return std::string_view(token).substr(name.size() + 1, token.size() - name.size() - 2);
    };
    const auto arg = [](std::string_view a) {
        // Single-quoted arguments lose their quotes and have digit escapes decoded; anything else
        // is read as hex.
        return a.starts_with("'") ? from_text(a.substr(1, a.size() - 2)) : from_hex(a);
    };
    if (token == "SOI") return "\xff\xd8";
    if (token == "EOI") return "\xff\xd9";
    if (token == "SOS") return segment(0xda, std::string("\x01\x01\x00\x00\x3f\x00", 6));
    if (token == "JFIF") return segment(0xe0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    if (token.starts_with("SOF(")) return frame(0xc0, inner("SOF"));
    if (token.starts_with("SOF2(")) return frame(0xc2, inner("SOF2"));
    if (token.starts_with("SEG(")) {
        const auto a = inner("SEG");
        // The first two characters are the marker in hex, and the payload starts after the comma
        // at index 3. For example, "SEG(fe,'hi')" gives marker 0xFE with payload "hi".
        return segment(std::stoi(std::string(a.substr(0, 2)), nullptr, 16), arg(a.substr(3)));
    }
    if (token.starts_with("HEX(")) return from_hex(inner("HEX"));
    if (token.starts_with("'")) return arg(token);
    ADD_FAILURE() << "unknown piece " << token;
    return {};
}

// Pieces are separated by blanks outside quotes.
std::string bytes_of(std::string_view text) {
    std::string out, token;
    bool quoted = false;
    // The appended blank flushes the last token. Quote characters toggle quoted mode but stay in
    // the token, so piece() can tell quoted text from hex.
    for (char c : std::string(text) + " ") {
        if (c == '\'') quoted = !quoted;
        if (c == ' ' && !quoted) {
            if (!token.empty()) out += piece(token);
            token.clear();
        } else {
            token += c;
        }
    }
    return out;
}

struct Case {
    // line is the file line of the case's "in:" entry, used in the failure trace.
    int line = 0;
    std::string in, out, size, error;
};

std::vector<Case> load_cases() {
    std::ifstream file(std::filesystem::path(VELMORA_TEST_DATA_DIR) / "storage" / "jpeg.cases");
    std::vector<Case> cases;
    std::string line;
    int number = 0;
    const auto value = [&](std::string_view key) {
        auto v = line.substr(key.size());
        // Drops the key and any leading blanks. The min() keeps the substring start within range
        // when the rest of the line is all blanks or empty.
        return v.substr(std::min(v.find_first_not_of(' '), v.size()));
    };
    while (std::getline(file, line)) {
        ++number;
        if (line.starts_with("in:")) cases.push_back({number, value("in:"), "", "", ""});
        // Lines before the first "in:" are ignored. Later out:, size: and error: lines fill in the
        // most recent case.
        if (cases.empty()) continue;
        if (line.starts_with("out:")) cases.back().out = value("out:");
        if (line.starts_with("size:")) cases.back().size = value("size:");
        if (line.starts_with("error:")) cases.back().error = value("error:");
    }
    return cases;
}

std::string hex_of(std::string_view bytes) {
    static constexpr char k[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += k[c >> 4], out += k[c & 0xf];
    return out;
}

TEST(StorageJpeg, CasesFromTheTable) {
    const auto cases = load_cases();
    // A file that cannot be opened or is misread yields no cases. Requiring at least 20 keeps that
    // from passing silently.
    ASSERT_GE(cases.size(), 20u);
    for (const auto& c : cases) {
        SCOPED_TRACE("jpeg.cases:" + std::to_string(c.line));
        auto cleaned = clean_jpeg(bytes_of(c.in));
        if (!c.error.empty()) {
            ASSERT_FALSE(cleaned) << "stored although it should be refused";
            EXPECT_EQ(cleaned.error().code, c.error) << cleaned.error().message;
            EXPECT_FALSE(cleaned.error().message.empty());
            continue;
        }
        ASSERT_TRUE(cleaned) << cleaned.error().message;
        // Bytes are compared as hex so a mismatch prints in a readable form.
        EXPECT_EQ(hex_of(cleaned->bytes), hex_of(bytes_of(c.out)));
        EXPECT_EQ(std::to_string(cleaned->width) + "x" + std::to_string(cleaned->height), c.size);
        // Metadata counts as removed exactly when the case's input and output notations differ as
        // text.
        EXPECT_EQ(cleaned->removed_metadata, c.in != c.out);
        // The size alone, as read for renditions, agrees.
        auto size = jpeg_size(bytes_of(c.in));
        ASSERT_TRUE(size) << size.error().message;
        EXPECT_EQ(size->width, cleaned->width);
    }
}

}  // namespace
}  // namespace velmora::storage
