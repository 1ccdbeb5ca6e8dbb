#pragma once
// Runs a program with text on its standard input and returns its standard output, at most
// `size` programs at a time, each within a time limit. The program is started directly
// (posix_spawn, no shell) in a process group of its own, with a small fixed environment; when
// the time runs out (waiting for a free place included), the whole group is killed and the
// call fails. A program that fails (non-zero status, killed) fails the call too. The process
// must ignore SIGPIPE, as the server does: a program may exit without reading its input.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace velmora::translate {

class ProcessPool {
  public:
    ProcessPool(int size, std::chrono::milliseconds time_limit,
                std::size_t max_output = 1024 * 1024);

    // argv[0] is the program's absolute path.
    Result<std::string> run(const std::vector<std::string>& argv, const std::string& input);

    int size() const { return size_; }
    int running() const;  // how many programs run now

  private:
    Result<std::string> run_started(const std::vector<std::string>& argv, const std::string& input,
                                    std::chrono::steady_clock::time_point deadline);
    int size_;
    std::chrono::milliseconds time_limit_;
    std::size_t max_output_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    int running_ = 0;
};

}  // namespace velmora::translate
