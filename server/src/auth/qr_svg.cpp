/*
 * Turns text into a QR symbol with libqrencode (version chosen automatically, error correction M)
 * and writes its dark modules as one SVG path on a white rectangle.
 */
#include "auth/qr_svg.hpp"

#include <qrencode.h>

#include <memory>

namespace velmora::auth {

Result<std::string> qr_svg(std::string_view text) {
    const std::string input(text);
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(input.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code) return Error{"qr", "The QR code could not be made for this text"};

    constexpr int kMargin = 4;
    const int width = code->width;
    // Four modules of margin on each side: a version 1 symbol of width 21 gives a 29-unit viewBox.
    const int size = width + 2 * kMargin;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      std::to_string(size) + " " + std::to_string(size) +
                      "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" "
                      "fill=\"#fff\"/><path fill=\"#000\" d=\"";
    // One path of horizontal runs keeps the markup small enough for a data URL.
    for (int y = 0; y < width; ++y) {
        int x = 0;
        while (x < width) {
            if (!(code->data[y * width + x] & 1)) {
                ++x;
                continue;
            }
            int run = x;
            while (run < width && (code->data[y * width + run] & 1)) ++run;
            // Bit 1 of a module byte marks it dark. Dark modules at x 3..5 on row 0 become M7
            // 4h3v1h-3z, a 3-by-1 rectangle.
            svg += "M" + std::to_string(x + kMargin) + " " + std::to_string(y + kMargin) + "h" +
                   std::to_string(run - x) + "v1h-" + std::to_string(run - x) + "z";
            x = run;
        }
    }
    svg += "\"/></svg>";
    return svg;
}

}  // namespace velmora::auth
