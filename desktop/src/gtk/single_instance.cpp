// One running copy per user: a lock file held with flock() and a Unix socket beside it in
// the user's runtime folder. The lock works with or without a session bus and is released
// by the kernel if the program dies. A second copy connects to the socket, sends its
// working folder and arguments, waits for "OK" and ends.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "gtk/gtk_shell.hpp"

namespace velmora::desktop::gtk {
namespace {

using Handler = std::function<void(std::vector<std::string>, std::string)>;

std::string current_dir() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

struct Connection {
    GSocketConnection* socket;
    GDataInputStream* in;
    Handler* handler;
};

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Connection> c(static_cast<Connection*>(data));
    gsize length = 0;
    char* line =
        g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
    if (line) {
        std::vector<std::string> args;
        std::string cwd;
        auto message = nlohmann::json::parse(line, nullptr, false);
        if (message.is_object()) {
            if (message.contains("cwd") && message["cwd"].is_string()) cwd = message["cwd"];
            if (message.contains("args") && message["args"].is_array())
                for (auto& a : message["args"])
                    if (a.is_string()) args.push_back(a.get<std::string>());
        }
        g_free(line);
        (*c->handler)(std::move(args), std::move(cwd));
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->socket));
        g_output_stream_write_all(out, "OK\n", 3, nullptr, nullptr, nullptr);
    }
    g_object_unref(c->in);
    g_io_stream_close(G_IO_STREAM(c->socket), nullptr, nullptr);
    g_object_unref(c->socket);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* handler = static_cast<Handler*>(data);
    GInputStream* raw = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GDataInputStream* in = g_data_input_stream_new(raw);
    auto* c = new Connection{G_SOCKET_CONNECTION(g_object_ref(connection)), in, handler};
    g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, nullptr, on_line, c);
    return TRUE;
}

class LockAndSocket final : public platform::SingleInstance {
  public:
    explicit LockAndSocket(const std::string& app_id) {
        std::string dir = g_get_user_runtime_dir();
        lock_path_ = dir + "/" + app_id + ".lock";
        socket_path_ = dir + "/" + app_id + ".sock";
    }
    ~LockAndSocket() override { release(); }

    Result<Outcome> acquire(Handler on_second_start,
                            const std::vector<std::string>& args) override {
        if (socket_path_.size() >= sizeof(sockaddr_un::sun_path))
            return fail("the runtime folder's path is too long for a socket");
        lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_fd_ < 0) return fail("cannot open " + lock_path_ + ": " + std::strerror(errno));
        if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
            handler_ = std::move(on_second_start);
            return listen();
        }
        if (errno != EWOULDBLOCK)
            return fail("cannot lock " + lock_path_ + ": " + std::strerror(errno));
        ::close(lock_fd_);
        lock_fd_ = -1;
        return hand_over(args);
    }

    void release() override {
        if (service_) {
            g_socket_service_stop(service_);
            g_socket_listener_close(G_SOCKET_LISTENER(service_));
            g_object_unref(service_);
            service_ = nullptr;
            ::unlink(socket_path_.c_str());
        }
        if (lock_fd_ >= 0) {
            ::close(lock_fd_);  // drops the flock
            lock_fd_ = -1;
        }
    }

  private:
    Result<Outcome> listen() {
        ::unlink(socket_path_.c_str());  // left by a copy that died; we hold the lock now
        service_ = g_socket_service_new();
        GSocketAddress* address = g_unix_socket_address_new(socket_path_.c_str());
        GError* error = nullptr;
        bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address,
                                                G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
                                                nullptr, nullptr, &error);
        g_object_unref(address);
        if (!ok) {
            std::string text = error ? error->message : "cannot listen";
            if (error) g_error_free(error);
            g_object_unref(service_);
            service_ = nullptr;
            // We still hold the lock, so a second copy cannot start a second window; it
            // just cannot bring this one forward.
            return fail("cannot listen on " + socket_path_ + ": " + text);
        }
        g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), &handler_);
        g_socket_service_start(service_);
        return Outcome::Primary;
    }

    Result<Outcome> hand_over(const std::vector<std::string>& args) {
        nlohmann::json message = {{"cwd", current_dir()}, {"args", args}};
        std::string line = message.dump() + "\n";
        // The primary copy may hold the lock but not listen yet: try for about two seconds.
        for (int attempt = 0; attempt < 40; ++attempt) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, socket_path_.c_str(), sizeof addr.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                timeval timeout{5, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                bool sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) ==
                            static_cast<ssize_t>(line.size());
                char reply[4] = {};
                ssize_t n = sent ? ::recv(fd, reply, sizeof reply - 1, 0) : -1;
                ::close(fd);
                if (n > 0) return Outcome::HandedToPrimary;
            } else {
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Another copy holds the lock; opening a second window would be worse than ending.
        std::fprintf(stderr, "Velmora is already running but did not answer\n");
        return Outcome::HandedToPrimary;
    }

    std::string lock_path_;
    std::string socket_path_;
    int lock_fd_ = -1;
    GSocketService* service_ = nullptr;
    Handler handler_;
};

}  // namespace

std::unique_ptr<platform::SingleInstance> make_single_instance(const std::string& app_id) {
    return std::make_unique<LockAndSocket>(app_id);
}

}  // namespace velmora::desktop::gtk
