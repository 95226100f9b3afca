// A UDP relay for the network tests. The kernel here has no netem, so the
// distance, loss, reordering and duplicates of a real line are made by this
// relay sitting on loopback between a client and the endpoint it talks to.
//
//   client  <->  127.0.0.1:relay.port()  <->  upstream socket  <->  127.0.0.1:target
//
// Every datagram is read as soon as it reaches the relay, given its fate by
// the link of its direction (lost, delayed, held back, doubled) and queued
// for delivery at a point in steady_clock time. Random choices come from a
// std::mt19937 per direction, both seeded from the test's seed: the fate of
// the n-th datagram one way then does not hang on how the traffic of the
// other way happened to interleave with it. Every datagram draws the same
// four numbers whatever the link says, so a change to one setting does not
// shift the dice of the others.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace z2test {

// What one direction of the line does to each datagram.
struct RelayLink {
    int delay_ms = 0;        // one-way delay
    int jitter_ms = 0;       // plus or minus, uniform (never below 0 total)
    double loss = 0;         // chance a datagram is lost
    double duplicate = 0;    // chance it is delivered twice (the copy a little later)
    double reorder = 0;      // chance it is held back an extra delay_ms + jitter_ms + 20 ms, so later ones overtake it
    // Called with the index of each datagram in this direction (from 0) and its bytes; true loses it.
    // It runs on the relay's thread, so what it touches must be safe to share.
    std::function<bool(int index, const std::string& bytes)> drop;
};

// A relay on 127.0.0.1 in front of a UDP endpoint on 127.0.0.1:target_port.
// Each address that sends to the relay gets its own upstream socket, so the
// target sees one distinct source port per client. Runs on its own thread
// in real time until destroyed.
class UdpRelay {
public:
    explicit UdpRelay(int target_port, uint32_t seed = 1) {
        if (target_port <= 0 || target_port > 65535)
            throw std::runtime_error("UdpRelay: bad target port " + std::to_string(target_port));
        target_ = loopback(target_port);
        for (int d = 0; d < 2; ++d) {
            std::seed_seq seq{seed, uint32_t(d)};
            rng_[d].seed(seq);
            links_[d] = std::make_shared<const RelayLink>();
        }
        listen_fd_ = open_socket(port_);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            close(listen_fd_);
            throw;
        }
    }
    ~UdpRelay() {
        stop_ = true;
        thread_.join();
        close(listen_fd_);
        for (auto& [key, c] : clients_) close(c.fd);
    }
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    // Where clients send.
    int port() const { return port_; }

    // up = client to target. Takes effect for datagrams that arrive after.
    void set(const RelayLink& up, const RelayLink& down) {
        auto u = std::make_shared<const RelayLink>(up);
        auto d = std::make_shared<const RelayLink>(down);
        std::lock_guard<std::mutex> g(mu_);
        links_[0] = std::move(u);
        links_[1] = std::move(d);
    }

    int passed(bool up) const { return passed_[dir(up)]; }    // datagrams delivered (copies included)
    int lost(bool up) const { return lost_[dir(up)]; }        // datagrams lost (by loss or drop)
    int arrived(bool up) const { return arrived_[dir(up)]; }  // datagrams that reached the relay

private:
    using Clock = std::chrono::steady_clock;

    struct Pending {
        Clock::time_point at;
        uint64_t order;  // keeps equal times in arrival order
        int fd;          // socket to send from
        sockaddr_in to;
        std::shared_ptr<const std::string> bytes;  // shared by a datagram and its copy
        int d;           // direction, for the counter
        bool operator>(const Pending& o) const { return at != o.at ? at > o.at : order > o.order; }
    };
    struct Client {
        int fd;
        sockaddr_in addr;
    };

    static int dir(bool up) { return up ? 0 : 1; }

    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return a;
    }

    // A UDP socket bound on 127.0.0.1 with a port of the kernel's choosing,
    // or -1 with errno set. Big buffers, so a burst is not lost in the kernel
    // behind the test's back.
    static int try_open(int& port) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        int size = 1 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        port = ntohs(a.sin_port);
        return fd;
    }
    static int open_socket(int& port) {
        int fd = try_open(port);
        if (fd < 0) throw std::runtime_error(std::string("UdpRelay: cannot open a UDP socket: ") + strerror(errno));
        return fd;
    }

    // A uniform number in [0, 1) straight from the generator, so the same
    // seed gives the same choices with any standard library.
    double draw(int d) { return static_cast<double>(rng_[d]()) / 4294967296.0; }

    // Gives a datagram that just arrived its fate and queues what survives.
    void take(int d, const char* data, size_t n, int out_fd, const sockaddr_in& to) {
        Clock::time_point now = Clock::now();
        std::shared_ptr<const RelayLink> link;
        {
            std::lock_guard<std::mutex> g(mu_);
            link = links_[d];
        }
        int index = arrived_[d]++;
        auto bytes = std::make_shared<const std::string>(data, n);
        double lose = draw(d), jitter = draw(d), hold = draw(d), twice = draw(d);
        // The callback runs unlocked, so it may call set() itself.
        if ((link->drop && link->drop(index, *bytes)) || lose < link->loss) {
            ++lost_[d];
            return;
        }
        // jitter in [0, 1) becomes an offset in [-jitter_ms, +jitter_ms].
        double ms = link->delay_ms + (2 * jitter - 1) * link->jitter_ms;
        if (hold < link->reorder) ms += link->delay_ms + link->jitter_ms + 20;
        Clock::time_point at = now + std::chrono::microseconds(static_cast<int64_t>(std::max(0.0, ms) * 1000));
        queue_.push({at, order_++, out_fd, to, bytes, d});
        if (twice < link->duplicate) queue_.push({at + std::chrono::milliseconds(5), order_++, out_fd, to, bytes, d});
    }

    // The upstream socket for a client, made on its first datagram.
    Client& client_for(const sockaddr_in& from) {
        uint64_t key = (uint64_t{ntohl(from.sin_addr.s_addr)} << 16) | ntohs(from.sin_port);
        auto it = clients_.find(key);
        if (it != clients_.end()) return it->second;
        int unused;
        int fd = try_open(unused);
        if (fd < 0) {
            // No test can go on without it, and a throw here would only
            // terminate without saying why.
            std::fprintf(stderr, "UdpRelay: cannot open an upstream UDP socket: %s\n", strerror(errno));
            std::abort();
        }
        return clients_[key] = Client{fd, from};
    }

    // Reads one datagram waiting on fd without blocking; false once none is left.
    bool read_one(int fd, sockaddr_in& from, size_t& n) {
        socklen_t len = sizeof from;
        ssize_t got = recvfrom(fd, buf_.data(), buf_.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0) return false;
        n = static_cast<size_t>(got);
        return true;
    }

    void run() {
        std::vector<pollfd> fds;
        std::vector<Client*> owners;  // the client of each upstream socket in fds
        while (!stop_) {
            // Deliver what is due.
            Clock::time_point now = Clock::now();
            while (!queue_.empty() && queue_.top().at <= now) {
                const Pending& p = queue_.top();
                if (sendto(p.fd, p.bytes->data(), p.bytes->size(), 0, reinterpret_cast<const sockaddr*>(&p.to),
                           sizeof p.to) >= 0)
                    ++passed_[p.d];
                queue_.pop();
            }

            // Sleep no longer than to the next delivery, and never long, so
            // the destructor is not kept waiting.
            int timeout = 5;
            if (!queue_.empty()) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(queue_.top().at - now).count();
                timeout = static_cast<int>(std::min<int64_t>(timeout, std::max<int64_t>(0, left)));
            }
            fds.assign(1, pollfd{listen_fd_, POLLIN, 0});
            owners.assign(1, nullptr);
            for (auto& [key, c] : clients_) {
                fds.push_back({c.fd, POLLIN, 0});
                owners.push_back(&c);
            }
            if (poll(fds.data(), fds.size(), timeout) <= 0) continue;

            sockaddr_in from{};
            size_t n = 0;
            if (fds[0].revents)
                while (read_one(listen_fd_, from, n)) take(0, buf_.data(), n, client_for(from).fd, target_);
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                while (read_one(fds[i].fd, from, n)) {
                    // Only the target's answers go back; anything else is not on this line.
                    if (from.sin_addr.s_addr != target_.sin_addr.s_addr || from.sin_port != target_.sin_port)
                        continue;
                    take(1, buf_.data(), n, listen_fd_, owners[i]->addr);
                }
            }
        }
    }

    std::mt19937 rng_[2];  // by direction, relay thread only
    sockaddr_in target_{};
    int port_ = 0;
    int listen_fd_ = -1;
    std::map<uint64_t, Client> clients_;  // relay thread only (and the destructor, after the join)
    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> queue_;
    uint64_t order_ = 0;
    std::vector<char> buf_ = std::vector<char>(65536);  // the largest UDP datagram fits

    std::mutex mu_;
    std::shared_ptr<const RelayLink> links_[2];  // by direction, under mu_

    std::atomic<int> arrived_[2]{}, passed_[2]{}, lost_[2]{};
    std::atomic<bool> stop_{false};
    std::thread thread_;  // started once all of the above is ready
};

}  // namespace z2test
