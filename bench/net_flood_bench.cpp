// The host's loop under a flood from one address: N connections from
// 127.0.0.1, each sending 20,000 small messages a second (within every budget
// of its own), and one player on 127.0.0.2 whose ping the host answers every
// frame. The timed part is what the host does in one frame of 60: its
// endpoint's loop (ENet's service with every arriving datagram, the budgets,
// the inbox) and reading its inbox, answering the pings as the world sync
// does. The flooders and the player run in this thread between the timed
// parts; the game clock moves a frame per iteration, so the budgets' seconds
// are frames and not the machine's speed. A flooder that is dropped dials
// again at once and floods on, as an attacker would (the second argument;
// without it only the budgets of the connections that joined first count).
//
// loop_us (the manual time) is the host's time per frame; flood_per_s the
// flood's messages the host handled per second of the game clock (against
// 20,000 x N sent); pings_answered the share of the player's pings answered
// in the same frame; backlog_kb the most that waited at once for the
// acknowledgements of all connections (the host's memory for them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/net.h"
#include "net/net_pack.h"
#include "ruvezor/util/qel_driver.h"
#include "z2_bench.h"

namespace {

constexpr int FLOOD_PER_SECOND = 20000;
constexpr int FRAMES_PER_SECOND = 60;

uint64_t game_us = 0;
uint64_t game_clock() { return game_us; }

std::string client_packet(const std::string& uid, const std::string& type, const std::string& value) {
    std::string raw(64, '\0');
    raw.replace(0, std::min<size_t>(uid.size(), 15), uid.substr(0, 15));
    raw.replace(16, 1, "N");
    raw.replace(48, std::min<size_t>(type.size(), 15), type.substr(0, 15));
    return net_pack(raw + value);
}

void send_to(ENetPeer* peer, const std::string& packed) {
    ENetPacket* pk = enet_packet_create(packed.data(), packed.size(), ENET_PACKET_FLAG_RELIABLE);
    if (enet_peer_send(peer, 0, pk) < 0) enet_packet_destroy(pk);
}

// One bare ENet connection from `at` that joins the host as uid.
struct Caller {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    int port = 0;
    std::string uid;
    int dials = 0;
    bool redial = true;
    bool joined = false;
    int pongs = 0;  // "P" answers heard
    Caller(const char* at, int to_port, std::string who) : port(to_port), uid(std::move(who)) {
        ENetAddress a;
        enet_address_set_host(&a, at);
        a.port = 0;
        host = enet_host_create(&a, 1, 1, 0, 0);
        if (host) enet_host_compress_with_range_coder(host);
        dial();
    }
    ~Caller() {
        if (host) enet_host_destroy(host);
    }
    void dial() {
        if (!host) return;
        ENetAddress a;
        enet_address_set_host(&a, "127.0.0.1");
        a.port = static_cast<enet_uint16>(port);
        peer = enet_host_connect(host, &a, 1, NET_VERSION);
        joined = false;
        dials++;
    }
    std::string who() const { return uid + "_" + std::to_string(dials); }
    // Answers the challenge, counts answers and dials again once dropped.
    void service() {
        if (!host) return;
        ENetEvent e;
        bool gone = false;
        while (enet_host_service(host, &e, 0) > 0) {
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                std::string raw = net_unpack(std::string(reinterpret_cast<const char*>(e.packet->data),
                                                         e.packet->dataLength));
                enet_packet_destroy(e.packet);
                if (raw.size() < 64) continue;
                const char* type = raw.c_str() + 48;
                if (!joined && strcmp(type, "challenge") == 0) {
                    send_to(peer, client_packet(who(), "hi", ""));
                    joined = true;
                } else if (strcmp(type, "P") == 0) {
                    pongs++;
                }
            } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
                gone = true;
            }
        }
        if (gone && redial) dial();
    }
    void send(const std::string& type, const std::string& value, int copies) {
        if (!host || !joined || peer->state != ENET_PEER_STATE_CONNECTED) return;
        std::string p = client_packet(who(), type, value);
        for (int i = 0; i < copies; i++) send_to(peer, p);
    }
    void flush() {
        if (host) enet_host_flush(host);
    }
};

void BM_HostLoopUnderOneAddressFlood(benchmark::State& state) {
    const int flooders = static_cast<int>(state.range(0));
    const bool redial = state.range(1) != 0;
    game_us = 1000000;
    _driver_timer_set_source(game_clock);
    {
        NetServer net;
        net.init("", 0, "server", "Server", "");
        if (!net.open_checked()) {
            state.SkipWithError("no host");
            _driver_timer_set_source(nullptr);
            return;
        }
        const int port = net.enet_host->address.port;
        Caller player("127.0.0.2", port, "p");
        std::vector<std::unique_ptr<Caller>> flood;
        for (int i = 0; i < flooders; i++) {
            flood.push_back(std::make_unique<Caller>("127.0.0.1", port, "f" + std::to_string(i)));
            flood.back()->redial = redial;
        }
        auto everybody = [&](auto f) {
            f(player);
            for (auto& c : flood) f(*c);
        };
        // Everybody joins first (ENet's handshakes take real time).
        auto start = std::chrono::steady_clock::now();
        auto all_joined = [&] {
            int n = 0;
            for (const NetPeer* p : net.peers) n += p->joined;
            return n == flooders + 1;
        };
        while (!all_joined() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            net.loop(1);
            NetMessage m;
            while (net.poll(&m)) {}
            everybody([](Caller& c) { c.service(); });
        }
        if (!all_joined()) {
            state.SkipWithError("the callers did not join");
            _driver_timer_set_source(nullptr);
            return;
        }
        const int per_frame = FLOOD_PER_SECOND / FRAMES_PER_SECOND;
        int64_t frames = 0, handled = 0, pings = 0, answered_now = 0;
        size_t most_backlog = 0;
        using clock = std::chrono::steady_clock;
        for (auto _ : state) {
            for (auto& c : flood) {
                c->send("zz", "", per_frame);
                c->flush();
            }
            player.send("P", std::to_string(frames), 1);
            player.flush();
            pings += player.joined;
            int before = player.pongs;

            auto t0 = clock::now();
            net.loop(0);
            NetMessage m;
            while (net.poll(&m)) {
                if (m.type == "zz") handled++;
                else if (m.type == "P") net.send(m.uid, "P", m.value, 1);
            }
            net.loop(0);  // the answers leave this frame
            auto t1 = clock::now();
            state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());

            size_t backlog = 0;
            for (const NetPeer* p : net.peers) backlog += NetServer::backlog(p, nullptr);
            most_backlog = std::max(most_backlog, backlog);
            everybody([](Caller& c) { c.service(); });
            answered_now += player.pongs > before;
            game_us += 1000000 / FRAMES_PER_SECOND;
            frames++;
        }
        double seconds = static_cast<double>(frames) / FRAMES_PER_SECOND;
        state.counters["flood_per_s"] = seconds > 0 ? static_cast<double>(handled) / seconds : 0;
        state.counters["pings_answered"] = pings ? static_cast<double>(answered_now) / static_cast<double>(pings) : 0;
        state.counters["backlog_kb"] = static_cast<double>(most_backlog) / 1024;
        net.deinit();
    }
    _driver_timer_set_source(nullptr);
}
// Twenty seconds of the game clock: past the first ten-second windows.
// Arguments: flooders, and whether a dropped one dials again.
BENCHMARK(BM_HostLoopUnderOneAddressFlood)
    ->Args({0, 0})
    ->Args({8, 0})
    ->Args({8, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(z2_bench_size(20 * FRAMES_PER_SECOND, 30));

}  // namespace
