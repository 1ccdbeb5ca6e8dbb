// libFuzzer target for everything the host parses from outside: URLs from the page, the
// release manifest and signatures from the network, and the placement file from disk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/update/manifest.hpp"
#include "lib/update/minisign.hpp"
#include "lib/update/semver.hpp"
#include "lib/url.hpp"
#include "lib/window_state.hpp"

using namespace velmora::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (auto url = parse_url(input)) {
        // The written form must parse again to itself.
        auto again = parse_url(url->href());
        if (!again || again->href() != url->href()) __builtin_trap();
    }
    if (auto manifest = parse_manifest(input)) (void)find_update(*manifest, "0.1.11");
    (void)parse_semver(input);
    (void)parse_window_states(input);
    static const auto key =
        parse_minisign_public_key("RWQB8wSMr84SSJzWwP0PxxOFujJWwC9GfFBFYfaL2p6QR/XbSMxa0R+B");
    if (key) (void)verify_minisign(*key, input, "payload");
    return 0;
}
