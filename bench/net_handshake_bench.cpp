// A host under a flood of forged connect requests, with real players
// dialling it through a relay that puts them 50, 200 and 500 ms away (each
// way). Forgers in threads of their own send `rate` requests a second from
// `sources` loopback addresses (IP_PKTINFO names any of 127/8), each asked
// `asked` times back to back, or (asked 0) again at the times an ENet peer
// asks again (0.5, 1.5 and 3.5 s after). A second into the flood (four when
// it asks as ENet does) fifteen players dial (five at each distance); the
// run ends once every one holds
// its challenge, or after ten seconds. With `household` the flood instead
// comes at 3,000 a second from the players' own address (other ports),
// asked three times, and five players of that address dial.
//
// challenged: players holding their challenge; worst_ms: the longest any of
// them waited for it; host_cpu: the host loop's share of a core over the
// run (thread CPU time of its loop calls); records_mb: the room of the
// handshakes held; rss_mb: the process's resident memory at the end.
// BM_IdleService: one ENet service of an idle host with that many slots
// (ENet walks every slot each service), the manual time.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>  // pthread_setname_np
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/z2_forge.h"  // connect requests from any loopback address
#include "../tests/z2_relay.h"  // the players' distance
#include "net/net.h"
#include "z2_bench.h"

namespace {

using Clock = std::chrono::steady_clock;

int ms_since(Clock::time_point t) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

double thread_cpu_s() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double rss_mb() {
    long pages = 0, resident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One forger thread: its share of the requests, from its own sockets.
struct Forger {
    int rate = 0, sources = 0, asked = 1, threads = 1, index = 0, port = 0;
    bool household = false;
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread thread;

    void run() {
        pthread_setname_np(pthread_self(), "forger");  // told apart from the host's in a profile
        std::vector<int> fds;
        for (int i = 0; i < 4; i++) {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
            int big = 1 << 20;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
            fds.push_back(fd);
        }
        std::string request = z2test::connect_request(0);
        const size_t id_at = 4 + offsetof(ENetProtocolConnect, connectID);
        struct Again {
            Clock::time_point at;
            uint32_t n;
            int left;
        };
        std::deque<Again> again;
        auto send_one = [&](uint32_t n) {
            uint32_t id = 0x10000000u + n;
            memcpy(&request[id_at], &id, sizeof(id));
            uint32_t from = household ? 0x7F000001u
                                      : 0x7F010000u | (n % static_cast<uint32_t>(sources)) / 250 << 8 |
                                            (1 + (n % static_cast<uint32_t>(sources)) % 250);
            z2test::send_from(fds[n % fds.size()], htonl(from), port, request.data(), request.size());
            sent++;
        };
        char sink[2048];
        const auto start = Clock::now();
        long made = 0;
        while (!stop) {
            const long due = static_cast<long>(ms_since(start)) * rate / 1000 / threads;
            for (; made < due; made++) {
                const uint32_t n = static_cast<uint32_t>(made * threads + index);
                for (int k = 0; k < (asked > 0 ? asked : 1); k++) send_one(n);
                if (asked == 0) again.push_back(Again{Clock::now() + std::chrono::milliseconds(500), n, 3});
            }
            while (!again.empty() && again.front().at <= Clock::now()) {
                Again a = again.front();
                again.pop_front();
                send_one(a.n);
                if (--a.left > 0) {
                    // ENet waits twice as long each time: 0.5, 1.5, 3.5 s after the first.
                    a.at += std::chrono::milliseconds(a.left == 2 ? 1000 : 2000);
                    again.push_back(a);
                }
            }
            for (int fd : fds)
                while (recv(fd, sink, sizeof(sink), 0) >= 0) {}  // the answers, thrown away
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        for (int fd : fds) close(fd);
    }
};

void BM_HandshakesUnderAConnectFlood(benchmark::State& state) {
    const bool household = state.range(3) != 0;
    const int rate = household ? 3000 : static_cast<int>(z2_bench_size(state.range(0), 2000));
    const int sources = static_cast<int>(state.range(1));
    const int asked = household ? 3 : static_cast<int>(state.range(2));
    const int players_n = static_cast<int>(z2_bench_size(household ? 5 : 15, 1));
    for (auto _ : state) {
        NetServer host;
        host.init("", 0, "server", "Server", "");
        // The players dial through relays on 127.0.0.1: as many as they are
        // may come from there (the household's five are within the cap).
        if (!household) host.max_per_address = players_n;
        if (!host.open_checked()) {
            state.SkipWithError("no host");
            return;
        }
        const int port = host.enet_host->address.port;
        const int threads = rate > 30000 ? 3 : 1;
        std::vector<std::unique_ptr<Forger>> forgers;
        for (int i = 0; i < threads; i++) {
            auto f = std::make_unique<Forger>();
            f->rate = rate;
            f->sources = sources;
            f->asked = asked;
            f->threads = threads;
            f->index = i;
            f->port = port;
            f->household = household;
            forgers.push_back(std::move(f));
        }
        for (auto& f : forgers) f->thread = std::thread([p = f.get()] { p->run(); });
        double cpu = 0;
        auto host_loop = [&] {
            double t0 = thread_cpu_s();
            host.loop(1);
            NetMessage m;
            while (host.poll(&m)) {}
            cpu += thread_cpu_s() - t0;
        };
        const auto start = Clock::now();
        // (As ENet asks again, the flood is whole once its last asking began.)
        while (ms_since(start) < z2_bench_size(asked == 0 ? 4000 : 1000, 200)) host_loop();
        std::vector<std::unique_ptr<z2test::UdpRelay>> relays;
        std::vector<std::unique_ptr<NetClient>> players;
        std::vector<int> challenged_ms(static_cast<size_t>(players_n), -1);
        const int away[3] = {50, 200, 500};
        for (int i = 0; i < players_n; i++) {
            relays.push_back(std::make_unique<z2test::UdpRelay>(port, static_cast<uint32_t>(i + 1)));
            z2test::RelayLink line;
            line.delay_ms = away[i % 3];
            relays.back()->set(line, line);
            players.push_back(std::make_unique<NetClient>());
            players.back()->init("127.0.0.1", relays.back()->port(), "p" + std::to_string(i), "P", "");
            players.back()->open();
        }
        const auto dialled = Clock::now();
        auto all_in = [&] {
            for (int ms : challenged_ms)
                if (ms < 0) return false;
            return true;
        };
        while (!all_in() && ms_since(dialled) < 10000) {
            host_loop();
            for (size_t i = 0; i < players.size(); i++) {
                players[i]->loop(0);
                NetMessage m;
                while (players[i]->poll(&m))
                    if (m.type == "connect" && challenged_ms[i] < 0) challenged_ms[i] = ms_since(dialled);
            }
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        long sent = 0;
        for (auto& f : forgers) f->stop = true;
        for (auto& f : forgers) {
            f->thread.join();
            sent += f->sent;
        }
        int in = 0, worst = 0;
        for (int ms : challenged_ms) {
            in += ms >= 0;
            worst = std::max(worst, ms);
        }
        state.counters["challenged"] = in;
        state.counters["of"] = players_n;
        state.counters["worst_ms"] = worst;
        state.counters["host_cpu"] = wall > 0 ? cpu / wall : 0;
        state.counters["sent_per_s"] = wall > 0 ? static_cast<double>(sent) / wall : 0;
        state.counters["records_mb"] = static_cast<double>(host.handshake_bytes()) / (1024.0 * 1024.0);
        state.counters["rss_mb"] = rss_mb();
        for (auto& p : players) p->deinit();
        host.deinit();
    }
}
BENCHMARK(BM_HandshakesUnderAConnectFlood)
    ->ArgNames({"rate", "sources", "asked", "household"})
    ->ArgsProduct({{20000, 100000}, {2000, 10000}, {1, 3, 5, 0}, {0}})
    ->Args({3000, 1, 3, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_IdleService(benchmark::State& state) {
    ENetAddress a;
    enet_address_set_host(&a, "127.0.0.1");
    a.port = 0;
    ENetHost* h = enet_host_create(&a, static_cast<size_t>(state.range(0)), 1, 0, 0);
    if (!h) {
        state.SkipWithError("no host");
        return;
    }
    ENetEvent e;
    for (auto _ : state) benchmark::DoNotOptimize(enet_host_service(h, &e, 0));
    enet_host_destroy(h);
}
BENCHMARK(BM_IdleService)->Arg(NET_MAX_CONNECTIONS + NET_HOST_SPARE_SLOTS)->Arg(1280);

}  // namespace
