// velmora-server: see `velmora-server --help` and README.md.
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto command_line = velmora::app::parse_command_line(args);
    if (!command_line) {
        std::fprintf(stderr, "velmora-server: %s\n\n%s", command_line.error().message.c_str(),
                     velmora::app::usage().c_str());
        return 2;
    }
    return velmora::app::run(command_line.value());
}
