/*
 * Serves canned HTTP replies on a loopback port for tests. Routes map a path to a Reply, each
 * accepted connection is served on its own thread, and every parsed request is kept for later
 * inspection. One acceptor thread waits on both the listener and a wake pipe. The destructor
 * writes to that pipe, joins the acceptor and then all workers. mutex_ guards routes_ and
 * received_, so route() and requests() may be called while connections are being served.
 */
#include "support/LoopbackHttpServer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace vantrel::test {
namespace {

// Loops until every byte is out. MSG_NOSIGNAL turns a peer that has closed into a failed send
// instead of SIGPIPE, and any send returning 0 or less gives false.
bool sendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Reason phrase for the status line; unlisted codes get "Status", so 403 is sent as "HTTP/1.1 403
// Status".
std::string reasonFor(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket");
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back for url().
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0)
        throw std::runtime_error("bind/listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The acceptor polls the read end of this pipe; one byte written by the destructor wakes it
    // for shutdown.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    wakeRead_ = pipeEnds[0];
    wakeWrite_ = pipeEnds[1];
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The acceptor is joined first, so no new worker is appended to workers_ while they are
    // joined. stopping_ also cuts short delays and streaming in the workers.
    stopping_ = true;
    (void)!::write(wakeWrite_, "x", 1);
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void LoopbackHttpServer::route(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<LoopbackHttpServer::ReceivedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void LoopbackHttpServer::acceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is retried. A readable wake pipe
        // ends the loop even when a connection is also waiting.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) break;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::lock_guard lock(mutex_);
        // The worker closes the connection itself once serve returns, whichever way serve returns.
        workers_.emplace_back([this, connection] { serve(connection); ::close(connection); });
    }
}

void LoopbackHttpServer::serve(int connection) {
    // Read the request head (no request of ours carries a body).
    std::string head;
    char buffer[4096];
    // Reads until the blank line that ends the head, or until 64 KiB. A five-second wait with no
    // data, or a closed peer, drops the connection without a reply.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd fd{connection, POLLIN, 0};
        if (::poll(&fd, 1, 5000) <= 0) return;
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        head.append(buffer, static_cast<size_t>(n));
        // Not HTTP (a TLS handshake, say): answer in plain text at once, as a plain server does.
        if (!std::isupper(static_cast<unsigned char>(head[0]))) {
            const std::string refusal = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
            sendAll(connection, refusal.data(), refusal.size());
            return;
        }
    }
    ReceivedRequest request;
    // Example: "GET /feed?x=1 HTTP/1.1" gives method "GET" and target "/feed?x=1", and routing
    // below uses "/feed".
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    size_t position = lineEnd + 2;
    // Stops at the blank line. Header names are lowercased and leading spaces are removed from
    // values; lines without a colon are skipped.
    while (position < head.size()) {
        const size_t end = head.find("\r\n", position);
        if (end == std::string::npos || end == position) break;
        const std::string line = head.substr(position, end - position);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers.emplace_back(name, value);
        }
        position = end + 2;
    }
    const std::string path = request.target.substr(0, request.target.find('?'));
    Reply reply;
    {
        // The request is recorded before routing, whether or not a route matches. The reply is
        // copied under the lock, so a concurrent route() cannot change it mid-answer.
        std::lock_guard lock(mutex_);
        received_.push_back(request);
        auto found = routes_.find(path);
        if (found != routes_.end()) {
            reply = found->second;
        } else {
            reply.status = 404;
            reply.body = "not found";
        }
    }
    // Sleep in slices so a stopping server is not held up by a long delay.
    const auto until = std::chrono::steady_clock::now() + reply.delay;
    while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Content-Length is claimedLength when it is 0 or more, else streamedBytes when positive, else
    // the body size; sendLength false leaves the header out. After the body the write side is shut
    // down, so the client sees the end of data.
    const int64_t length = reply.streamedBytes > 0 ? reply.streamedBytes : static_cast<int64_t>(reply.body.size());
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonFor(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    if (reply.sendLength)
        out += "Content-Length: " + std::to_string(reply.claimedLength >= 0 ? reply.claimedLength : length) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!sendAll(connection, out.data(), out.size())) return;
    if (reply.streamedBytes > 0) {
        // Example: 150000 streamed bytes go out as 'x' pieces of 65536, 65536 and 18928. streamed_
        // counts what was sent, and stopping the server ends the stream early.
        const std::string chunk(64 * 1024, 'x');
        int64_t left = reply.streamedBytes;
        while (left > 0 && !stopping_) {
            const size_t piece = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
            if (!sendAll(connection, chunk.data(), piece)) return;
            streamed_ += static_cast<int64_t>(piece);
            left -= static_cast<int64_t>(piece);
        }
    } else {
        sendAll(connection, reply.body.data(), reply.body.size());
    }
    ::shutdown(connection, SHUT_WR);
}

}  // namespace vantrel::test
