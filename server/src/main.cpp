#include <cstdio>

int main() {
    std::puts("velmora-server: not built yet");
    return 0;
}
