/*
 * Runs an external program with a bounded number of copies at once. run waits under mutex_ until
 * running_ is below size_, counts itself in and hands off to run_started, and a guard gives the
 * place back whichever way that returns. run_started spawns the program in its own process group
 * with pipes on stdin and stdout, feeds the input and collects the output in one poll loop, then
 * polls for the exit status. A single deadline, set before waiting for a place, bounds the whole
 * call, and the Child guard kills and reaps the group on every early return.
 */
#include "translate/process_pool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

namespace velmora::translate {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor, -1 when empty; moving empties the source, so each open descriptor is closed
// once, by reset or the destructor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // O_CLOEXEC keeps both ends out of any other program started meanwhile; the spawned program
    // still gets its ends, because the copies dup2 makes on 0 and 1 don't carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error{"translate", "cannot create a pipe"};
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The started program's process group: killed and reaped unless it has ended by itself.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { kill(); }
    // Its exit status once it has ended; nullopt while it still runs.
    std::optional<int> poll() {
        if (reaped_) return status_;
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            reaped_ = true;
            status_ = status;
            // Helpers it started may still run in its group; they have no one to answer.
            ::kill(-pid_, SIGKILL);
            return status_;
        }
        return std::nullopt;
    }
    // The negative pid names the process group, whose id is pid_ since the program was spawned
    // into a group of its own; waitpid is retried while a signal interrupts it, and after a poll
    // that found the program ended this does nothing.
    void kill() {
        if (reaped_) return;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        status_ = status;
    }

  private:
    pid_t pid_;
    bool reaped_ = false;
    int status_ = 0;
};

int millis_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Milliseconds left for poll: 0 once the deadline has passed, and at most 60000, so a deadline
    // 90 s away gives 60000 and the loop simply asks again.
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60000));
}

// The text after the last slash of argv[0], used only in error messages; run has already checked
// that argv is not empty.
std::string program_name(const std::vector<std::string>& argv) {
    auto slash = argv.front().rfind('/');
    return slash == std::string::npos ? argv.front() : argv.front().substr(slash + 1);
}

}  // namespace

ProcessPool::ProcessPool(int size, std::chrono::milliseconds time_limit, std::size_t max_output)
    : size_(std::max(1, size)), time_limit_(time_limit), max_output_(max_output) {}

int ProcessPool::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

Result<std::string> ProcessPool::run(const std::vector<std::string>& argv,
                                     const std::string& input) {
    if (argv.empty() || argv.front().empty() || argv.front().front() != '/')
        return Error{"translate", "the translation program must be named by its absolute path"};
    // One deadline covers both the wait for a place and the run: with a 5000 ms limit and 2000 ms
    // spent waiting, the program gets the remaining 3000 ms.
    const auto deadline = Clock::now() + time_limit_;
    {
        std::unique_lock lock(mutex_);
        if (!freed_.wait_until(lock, deadline, [&] { return running_ < size_; }))
            return Error{"translate", "every translation process stayed busy for " +
                                          std::to_string(time_limit_.count()) + " ms"};
        ++running_;
    }
    // Gives the place back and wakes one waiter on every way out of run_started, errors and
    // exceptions included.
    struct Release {
        ProcessPool* pool;
        ~Release() {
            {
                std::lock_guard lock(pool->mutex_);
                --pool->running_;
            }
            pool->freed_.notify_one();
        }
    } release{this};
    return run_started(argv, input, deadline);
}

Result<std::string> ProcessPool::run_started(const std::vector<std::string>& argv,
                                             const std::string& input, Clock::time_point deadline) {
    auto in = make_pipe();
    if (!in) return in.error();
    auto out = make_pipe();
    if (!out) return out.error();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in->read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Whatever the server holds open without close-on-exec stays out of the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An empty mask unblocks every signal in the program, and the listed signals return to their
    // default action; otherwise a SIGPIPE the server ignores would stay ignored across exec.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A group of its own, so a timeout also ends the helpers a wrapper script starts.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A fixed environment: nothing from the server's own environment reaches the program.
    char path_env[] = "PATH=/usr/local/bin:/usr/bin:/bin";
    char lang_env[] = "LANG=C.UTF-8";
    char lc_env[] = "LC_ALL=C.UTF-8";
    char* env[] = {path_env, lang_env, lc_env, nullptr};

    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, argv.front().c_str(), &actions, &attr, args.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0)
        return Error{"translate", "cannot start " + argv.front() + ": " + std::strerror(spawned)};
    Child child(pid);
    // The parent drops its copies of the program's ends; with the output's write end still open
    // here, the read below would never see end of file.
    in->read.reset();
    out->write.reset();
    ::fcntl(in->write.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(out->read.get(), F_SETFL, O_NONBLOCK);

    const auto too_slow = [&] {
        return Error{"translate", program_name(argv) + " took longer than " +
                                      std::to_string(time_limit_.count()) + " ms and was stopped"};
    };
    std::string output;
    std::size_t written = 0;
    // With no input, closing the write end at once gives the program end of file on its first
    // read.
    if (input.empty()) in->write.reset();
    bool open_output = true;
    while (open_output) {
        pollfd fds[2];
        nfds_t n = 0;
        fds[n++] = {out->read.get(), POLLIN, 0};
        if (in->write.get() >= 0) fds[n++] = {in->write.get(), POLLOUT, 0};
        int wait = millis_until(deadline);
        if (wait == 0) return too_slow();
        int ready = ::poll(fds, n, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Error{"translate", "waiting for " + program_name(argv) + " failed"};
        }
        if (ready == 0) continue;  // the deadline check above ends it
        // POLLERR or POLLHUP here means the program closed its stdin; the write then fails with
        // EPIPE instead of killing the server only because the process ignores SIGPIPE, and that
        // failure closes the input.
        if (n > 1 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::write(in->write.get(), input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                in->write.reset();  // all given, or it stopped reading: its status tells
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[16384];
            ssize_t r = ::read(out->read.get(), buffer, sizeof buffer);
            if (r > 0) {
                output.append(buffer, static_cast<std::size_t>(r));
                // Going past max_output_ fails the call at once; returning destroys child, which
                // kills the group.
                if (output.size() > max_output_)
                    return Error{"translate", program_name(argv) + " wrote more than " +
                                                  std::to_string(max_output_) + " bytes"};
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                open_output = false;
            }
        }
    }
    // Output has ended but the program may still be exiting, so its status is checked every 2 ms
    // until the deadline; only a normal exit with status 0 returns the output.
    while (true) {
        if (auto status = child.poll()) {
            if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return output;
            return Error{
                "translate",
                program_name(argv) + " failed (" +
                    (WIFEXITED(*status) ? "exit status " + std::to_string(WEXITSTATUS(*status))
                                        : "signal " + std::to_string(WTERMSIG(*status))) +
                    ")"};
        }
        if (millis_until(deadline) == 0) return too_slow();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace velmora::translate
