#pragma once
// Bytes read piece by piece: a stored object on its way to the network, so that a large body
// never sits whole in memory.
#include <cstddef>
#include <cstdint>

#include "common/result.hpp"

namespace velmora {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Up to `cap` bytes into `out`; 0 at the end.
    virtual Result<std::size_t> read(char* out, std::size_t cap) = 0;
};

}  // namespace velmora
