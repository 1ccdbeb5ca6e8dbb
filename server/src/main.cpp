// velmora-server: see `velmora-server --help` and README.md.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.hpp"

namespace {

// Responses and query results of a megabyte or more are common (a district's roster).
// glibc serves such blocks with fresh mmap()s, or trims the heap after freeing them, so
// every request would fault its buffers in page by page again: on a virtual machine that
// cost more than building the response. Keep large blocks in the heap and the heap's
// freed top mapped; memory stays bounded by the largest concurrent working set.
void keep_large_blocks_mapped() {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
    keep_large_blocks_mapped();
    std::vector<std::string> args(argv + 1, argv + argc);
    auto command_line = velmora::app::parse_command_line(args);
    if (!command_line) {
        std::fprintf(stderr, "velmora-server: %s\n\n%s", command_line.error().message.c_str(),
                     velmora::app::usage().c_str());
        return 2;
    }
    return velmora::app::run(command_line.value());
}
