// The machine's argon2id limit: hashes per second with the server's parameters (t=2, m=19 MiB),
// one tight loop per core, nothing else.
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Runs one hashing loop per hardware thread for the given number of seconds (argv[1], default 6),
// then prints hashes per second summed over all threads, followed by the thread count.
int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 6.0;
    // hardware_concurrency may report 0 when the count is unknown, so at least one worker always
    // runs.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back([&] {
            char out[crypto_pwhash_STRBYTES];
            const std::string password = "correct horse 42";
            while (!stop.load()) {
                // Each call hashes with an opslimit of 2 and a memlimit of 19 MiB using Argon2id;
                // any failure, such as the memory not being available, aborts instead of counting.
                if (crypto_pwhash_str_alg(out, password.data(), password.size(), 2,
                                          19u * 1024 * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
                    std::abort();
                done.fetch_add(1);
            }
        });
    // A hash that is running when stop is set still finishes and counts, and elapsed includes the
    // joins, so the rate covers the whole window.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : workers) t.join();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %u\n", static_cast<double>(done.load()) / elapsed, threads);
    return 0;
}
