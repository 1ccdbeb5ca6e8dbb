/*
 * Starts a helper program in a forked child, waits for it and returns its exit code.
 * service_account picks the account to run as: none when this process is not root, the system
 * postgres account when it is. run builds everything it needs (argv pointers, an optional
 * environment, the account's groups) before fork. The child then clears its signal mask, starts a
 * new session, reads /dev/null, writes to the log file, closes every other descriptor, drops to
 * the account and execs. Exit codes 126 (setup failed) and 127 (exec failed) are turned into
 * errors by the parent.
 */
#include "pg_embedded/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace velmora::pg_embedded {

Result<std::optional<Account>> service_account() {
    // Not root: an empty optional, so children run as this process's own user and no switch
    // happens.
    if (::geteuid() != 0) return std::optional<Account>{};
    struct passwd* pw = ::getpwnam("postgres");
    if (!pw)
        return Error{"embedded",
                     "running as root needs the system account 'postgres' (installed with "
                     "PostgreSQL) to run "
                     "the embedded cluster"};
    return std::optional<Account>(Account{pw->pw_uid, pw->pw_gid, pw->pw_name});
}

Result<int> run(const std::vector<std::string>& argv, const std::optional<Account>& as,
                const std::filesystem::path& log_file, const Environment& env) {
    std::vector<char*> args;
    // exec takes non-const pointers; the strings in argv outlive the fork and exec and are not
    // written to.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Built before fork: the child may only make async-signal-safe calls.
    std::vector<std::string> env_text;
    std::vector<char*> envp;
    if (!env.empty()) {
        // Every inherited variable whose name begins with "PG" (PGHOST, PGPORT, …) is dropped, the
        // rest kept, then the given pairs appended. envp stays empty only when env is empty, which
        // below selects execv and the unchanged environment.
        for (char** e = environ; e && *e; ++e)
            if (std::strncmp(*e, "PG", 2) != 0) envp.push_back(*e);
        for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    std::string log = log_file.string();
    std::vector<gid_t> groups;
    if (as) {
        int count = 32;
        groups.resize(count);
        // Room for 32 groups; when getgrouplist needs more it fails, count becomes 0, and the
        // child gets only the account's primary group.
        if (::getgrouplist(as->name.c_str(), as->gid, groups.data(), &count) < 0) count = 0;
        groups.resize(static_cast<std::size_t>(std::max(count, 0)));
        if (groups.empty()) groups.push_back(as->gid);
    }

    pid_t pid = ::fork();
    if (pid < 0)
        return Error{"embedded",
                     std::string("cannot start ") + argv[0] + ": " + std::strerror(errno)};
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setsid();  // a terminal's Ctrl-C reaches us, and we stop the cluster in order
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // 126 tells the parent that setup failed before exec.
        if (in < 0 || out < 0) ::_exit(126);
        // The log file may have just been created by root; handing it to the account lets pg_ctl,
        // running as that account, write to it too.
        if (as && ::fchown(out, as->uid, as->gid) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // Nothing else of ours may live on in PostgreSQL: an inherited listening socket would
        // keep accepting connections after the server has closed it to stop, and inherited
        // client connections would outlive their sessions.
        if (::close_range(3, ~0U, 0) != 0)
            for (int fd = 3; fd < 65536; ++fd) ::close(fd);
        if (as) {
            // Groups and gid must change while still root: once setuid has dropped root, setgroups
            // and setgid would fail.
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(as->gid) != 0 ||
                ::setuid(as->uid) != 0)
                ::_exit(126);
        }
        // A working directory of "/" keeps the child off a directory the account may not be
        // allowed to enter.
        if (::chdir("/") != 0) ::_exit(126);
        if (envp.empty())
            ::execv(args[0], args.data());
        else
            ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal interrupting the wait is retried; any other failure loses the child.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error{"embedded", std::string("lost track of ") + argv[0]};
    }
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        // 127 comes from the _exit after a failed exec, so the program could not be run.
        if (code == 127)
            return Error{"embedded", "cannot run " + argv[0] + " (is PostgreSQL 15 installed?)"};
        if (code == 126)
            return Error{"embedded", "cannot switch to the postgres account to run " + argv[0]};
        return code;
    }
    // Not a normal exit: the child ended by a signal.
    return Error{"embedded", argv[0] + " was killed by signal " + std::to_string(WTERMSIG(status))};
}

}  // namespace velmora::pg_embedded
