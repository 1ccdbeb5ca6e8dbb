#pragma once
// The HTTP/1.1 server (Boost.Beast): keep-alive, size limits (413/431), timeouts, access log.
// Network I/O runs on a few threads; every handler runs on the bounded worker pool.
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "http/router.hpp"

namespace velmora::http {

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 54321;  // 0: any free port
    int io_threads = 1;
    int worker_threads = 8;
    std::size_t max_body_bytes = 8 << 20;
    std::size_t max_header_bytes = 16384;
    int timeout_seconds = 30;
    std::size_t max_queued = 4096;  // requests waiting for a worker before 503
    // On stop(), how long connections still open may send a request that is answered 503
    // (Connection: close) before the remaining ones are closed.
    int drain_grace_ms = 2000;
};

// A socket bound and listening before the server that accepts on it exists. Start-up binds
// first so that whatever names the server's address (the site URL) can use the port actually
// held, including the one the system picks for port 0.
class ListenSocket {
  public:
    static Result<ListenSocket> open(const std::string& host, std::uint16_t port);
    ListenSocket(ListenSocket&& other) noexcept;
    ListenSocket& operator=(ListenSocket&& other) noexcept;
    ListenSocket(const ListenSocket&) = delete;
    ListenSocket& operator=(const ListenSocket&) = delete;
    ~ListenSocket();

    std::uint16_t port() const { return port_; }

  private:
    friend class Server;
    ListenSocket(int fd, bool v6, std::uint16_t port) : fd_(fd), v6_(v6), port_(port) {}
    int fd_ = -1;
    bool v6_ = false;
    std::uint16_t port_ = 0;
};

class Server {
  public:
    Server(const Router& router, const Services& services, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts serving on background threads; returns the bound port.
    Result<std::uint16_t> start();
    // Starts serving on a socket bound earlier; returns its port.
    Result<std::uint16_t> start(ListenSocket socket);
    // Stops accepting, ends connections and joins all threads. Safe to call twice.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::http
