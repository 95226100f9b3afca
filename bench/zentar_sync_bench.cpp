// World sync costs: one host full pass over 4,000 synced items for one
// joined client beside a plain copy of the same bytes (times_a_copy; the
// target is at most 3), a host's loop that sends a full pass to many
// players, and the traffic one client receives in a steady match of 40
// planets and about 1,000 units in flight, in bytes a second, measured on
// the wire over ENet on 127.0.0.1 (after ENet's range coder and headers).
//
// The timed pass is what the host does for its client up to handing each
// packet to ENet: the pass itself (every synced item's record XORed with
// its base into a queued 640-byte delta, and the live-slot map), then for
// every queued message the packed packet (64-byte header with room for the
// connection's secret, and run-length packing), the look over the
// connections it goes to with the backlog room it costs each, and the
// emptied outbox keeping its values' room, as the host endpoint's send
// does. It leaves out the copy of each packet for each connection (a malloc
// and a memcpy of about 45 bytes, with the secret written in), and ENet's
// part: queueing it on the connection, and at the flush ENet's range coder,
// headers and socket sends; and the once-a-loop look at each connection's
// backlog (BM_HostPassToPlayers times all of it).
//
// The copy it is measured against moves the 4,000 synced item records
// (2.56 MB, the bytes the pass reads from the world) into a buffer of their
// size, timed right after every pass. The pass also reads each item's base
// copy (as many bytes again) and writes a delta of each, and reads those
// deltas again when it packs them: the host's outbox holds the deltas, and
// packets are made from them when they are sent. times_a_copy is the ratio
// of the summed times; pass_best_us and copy_best_us are the quickest of
// each, whose ratio (times_a_copy_best) a busy machine disturbs least.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/net.h"
#include "net/net_pack.h"
#include "ruvezor/util/qel_driver.h"
#include "world/zentar.h"
#include "net/zentar_client.h"
#include "net/zentar_server.h"
#include "world/zentar_sim.h"
#include "z2_bench.h"

namespace {

std::unique_ptr<Zentar> world_of_synced_items(int synced) {
    std::unique_ptr<Zentar> w(new Zentar());
    sys_init(*w);
    int u = user_init(*w, "u", 0xff, 0)->n;
    std::mt19937 rng(3);
    while (w->live < synced) {
        Item* p = planet_init(*w, u, static_cast<float>(rng() % 4000), static_cast<float>(rng() % 4000), 20, 30);
        if (!p->n) break;
    }
    return w;
}

// A frame's worth of change: every planet's ships grow, a tenth move.
void churn(Zentar& w, int k) {
    for (int i = 1; i < w.top; i++) {
        Item& it = w.items[i];
        it.ships_value += 0.37f;
        it.ticks += 60;
        if ((i + k) % 10 == 0) it.position_x += 1.5f;
    }
}

// A host endpoint on loopback with one client that has joined.
struct HostAndClient {
    std::unique_ptr<NetServer> host{new NetServer()};
    std::unique_ptr<NetClient> client{new NetClient()};
    bool joined = false;
    HostAndClient() {
        host->init("", 0, "server", "Server", "");
        if (!host->open_checked()) return;
        client->init("127.0.0.1", host->enet_host->address.port, "viewer", "Viewer", "");
        client->open();
        auto start = std::chrono::steady_clock::now();
        while (!joined && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            host->loop(1);
            client->loop(1);
            NetMessage m;
            while (host->poll(&m)) {}
            while (client->poll(&m)) {}
            for (const NetPeer* p : host->peers) joined |= p->active && p->joined;
        }
    }
    ~HostAndClient() {
        client->deinit();
        host->deinit();
    }
};

void BM_HostFullPass(benchmark::State& state) {
    const int synced = static_cast<int>(state.range(0));
    auto w = world_of_synced_items(synced);
    HostAndClient ends;
    if (!ends.joined) {
        state.SkipWithError("the client did not join");
        return;
    }
    NetServer& net = *ends.host;
    zentar_server_sync_items_all(&net, *w);  // the whole items go out once
    net.outbox_sent();
    int64_t packed = 0, handed = 0, charged = 0;
    int k = 0;
    std::string wire;  // as the host's endpoint packs its outbox
    // A plain copy of the same bytes, timed beside every pass so that a busy
    // machine slows both alike: the pass's cost in copies is the figure.
    std::vector<char> copy(static_cast<size_t>(synced) * sizeof(Item));
    double pass_s = 0, copy_s = 0, pass_best = 1e9, copy_best = 1e9;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        state.PauseTiming();
        churn(*w, k++);
        state.ResumeTiming();
        auto t0 = clock::now();
        zentar_server_sync_items_all(&net, *w);
        for (const NetMessage& m : net.outbox) {
            int cut = 0;
            net_build_secret_into(m, wire, &cut);
            if (cut) continue;
            packed += static_cast<int64_t>(wire.size());
            for (NetPeer* p : net.peers) {
                if (!p->active || !p->joined || !p->peer || p->over || (!m.uid.empty() && p->uid != m.uid)) continue;
                // The backlog room the packet costs, as the endpoint counts it
                // (the backlog itself is left alone: no loop renews it here).
                size_t cost = NetServer::packet_cost(p->peer, wire.size());
                if (p->waiting + cost > net.max_unacked) continue;
                charged += static_cast<int64_t>(cost);
                handed++;
            }
        }
        net.outbox_sent();
        auto t1 = clock::now();
        state.PauseTiming();
        auto t2 = clock::now();
        memcpy(copy.data(), &w->items[1], copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        auto t3 = clock::now();
        state.ResumeTiming();
        pass_s += std::chrono::duration<double>(t1 - t0).count();
        copy_s += std::chrono::duration<double>(t3 - t2).count();
        pass_best = std::min(pass_best, std::chrono::duration<double>(t1 - t0).count());
        copy_best = std::min(copy_best, std::chrono::duration<double>(t3 - t2).count());
    }
    double passes = static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * synced * static_cast<int64_t>(sizeof(Item)));
    state.counters["packed_bytes_per_pass"] = static_cast<double>(packed) / passes;
    state.counters["packets_per_pass"] = static_cast<double>(handed) / passes;
    state.counters["backlog_bytes_per_pass"] = static_cast<double>(charged) / passes;
    state.counters["copy_us"] = copy_s * 1e6 / passes;
    state.counters["times_a_copy"] = copy_s > 0 ? pass_s / copy_s : 0;
    state.counters["pass_best_us"] = pass_best * 1e6;
    state.counters["copy_best_us"] = copy_best * 1e6;
    state.counters["times_a_copy_best"] = copy_best > 0 ? pass_best / copy_best : 0;
}
BENCHMARK(BM_HostFullPass)->Arg(4000)->Unit(benchmark::kMicrosecond);

void BM_PlainCopyOfTheSameBytes(benchmark::State& state) {
    auto w = world_of_synced_items(static_cast<int>(state.range(0)));
    std::vector<char> out(static_cast<size_t>(state.range(0)) * sizeof(Item));
    for (auto _ : state) {
        memcpy(out.data(), &w->items[1], out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_PlainCopyOfTheSameBytes)->Arg(4000)->Unit(benchmark::kMicrosecond);

// ---- peers far behind ------------------------------------------------------------------
//
// One host loop while eight joined connections each have thousands of
// packets waiting for an acknowledgement that never comes: the loop sends a
// small message to everybody, and the host must still know that none of
// them has passed its backlog bound. Counter `waiting_kb`: what waits for
// each connection. With the second argument 1 the connections sit at the
// bound, as peers that acknowledge just as fast as the host sends can hold
// them: the room left after each count is one message, so every loop counts
// every connection (the host's worst case). Counter `counted`: the share of
// connection loops that counted.
//
// The host bounds what waits for all connections of one address together
// (max_unacked past each one's share), so eight connections far behind from
// one address would mostly be dropped before the timing starts. Each
// connection here dials from an address of its own (127.0.0.2 to 127.0.0.9;
// all of 127/8 is loopback), so every address holds one connection: its
// backlog past its share stays below max_unacked whenever the connection's
// own bound holds, and the eight stay. Counters `held_at_start` and
// `held_at_end`: the connections still there and joined around the timing;
// fewer than eight is an error, as the loop would then time a host with
// fewer connections than it claims.

constexpr int FAR_BEHIND_PEERS = 8;

// A client as the host sees one, made of a bare ENet host on a loopback
// address of its own: it connects as NetClient does, sends one message to
// join, and from then on is never serviced, so nothing it receives is ever
// acknowledged.
struct SilentPeer {
    ENetHost* enet = nullptr;
    ENetPeer* peer = nullptr;
    std::string uid;
    ENetAddress from{};
    bool connected = false;
    bool challenged = false;  // the host's challenge came (and was acknowledged)
    bool gone = false;

    SilentPeer(int k, int port) : uid("viewer" + std::to_string(k)) {
        char at[32];
        snprintf(at, sizeof(at), "127.0.%d.%d", (2 + k) / 256, (2 + k) % 256);
        if (enet_address_set_host_ip(&from, at) != 0) return;
        from.port = 0;
        enet = enet_host_create(&from, 1, NET_CHANNELS, 0, 0);
        if (!enet) return;
        enet_host_compress_with_range_coder(enet);
        ENetAddress to{};
        enet_address_set_host_ip(&to, "127.0.0.1");
        to.port = static_cast<enet_uint16>(port);
        peer = enet_host_connect(enet, &to, NET_CHANNELS, NET_VERSION);
    }
    ~SilentPeer() {
        if (enet) enet_host_destroy(enet);
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    // Only while joining: answers the host, and joins once connected.
    void service() {
        if (!enet || gone) return;
        ENetEvent ev;
        while (enet_host_service(enet, &ev, 0) > 0) {
            if (ev.type == ENET_EVENT_TYPE_CONNECT && !connected) {
                connected = true;
                join();
            } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                challenged = true;
                enet_packet_destroy(ev.packet);
            } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
                gone = true;
            }
        }
    }

    // The packet NetClient sends first: header uid, name, token (none without
    // a join key), type, packed.
    void join() {
        NetClientHeader h;
        net_header_field(h.uid, uid);
        net_header_field(h.name, uid);
        net_header_field(h.token, "");
        net_header_field(h.type, "ping");
        std::string packed = net_pack(std::string(reinterpret_cast<const char*>(&h), sizeof(h)));
        ENetPacket* pk = enet_packet_create(packed.data(), packed.size(), ENET_PACKET_FLAG_RELIABLE);
        if (enet_peer_send(peer, 0, pk) < 0) enet_packet_destroy(pk);
        enet_host_flush(enet);
    }
};

// The host's connections from the silent peers that are still there, still
// joined and connected, and never past their bound; and from how many
// addresses they come.
int far_behind_held(const NetServer& host, const std::vector<std::unique_ptr<SilentPeer>>& silent,
                    int* addresses) {
    int held = 0;
    std::vector<uint32_t> seen;
    for (const NetPeer* p : host.peers) {
        if (!p->active || !p->joined || p->over || !p->peer || p->peer->state != ENET_PEER_STATE_CONNECTED) continue;
        for (const auto& s : silent) {
            if (p->uid != s->uid || p->peer->address.host != s->from.host) continue;
            held++;
            seen.push_back(p->peer->address.host);
        }
    }
    std::sort(seen.begin(), seen.end());
    *addresses = static_cast<int>(std::unique(seen.begin(), seen.end()) - seen.begin());
    return held;
}

void BM_HostLoopWithPeersFarBehind(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));  // packets waiting for each connection
    const bool at_bound = state.range(1) != 0;
    std::unique_ptr<NetServer> host(new NetServer());
    host->init("", 0, "server", "Server", "");
    if (!host->open_checked()) {
        state.SkipWithError("no host");
        return;
    }
    std::vector<std::unique_ptr<SilentPeer>> silent;
    for (int k = 0; k < FAR_BEHIND_PEERS; k++) {
        silent.emplace_back(new SilentPeer(k, host->enet_host->address.port));
        if (!silent.back()->peer) {
            state.SkipWithError("a loopback address of its own could not be bound");
            return;
        }
    }
    int addresses = 0;
    // Joined, and nothing of the joining waits any more: the challenge, and
    // the bandwidth limits ENet sends every connection once a second after
    // connections came. One queued later would add its record to a backlog
    // the second argument leaves no room in. What waits from here on is the
    // noise below.
    auto settled = [&] {
        if (far_behind_held(*host, silent, &addresses) < FAR_BEHIND_PEERS) return false;
        if (host->enet_host->recalculateBandwidthLimits) return false;
        for (const auto& s : silent)
            if (!s->challenged) return false;
        for (const NetPeer* p : host->peers)
            if (NetServer::backlog(p, nullptr) != 0) return false;
        return true;
    };
    auto start = std::chrono::steady_clock::now();
    NetMessage m;
    while (!settled() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        host->loop(1);
        while (host->poll(&m)) {}
        for (auto& s : silent) s->service();
    }
    if (!settled()) {
        state.SkipWithError("the silent peers did not join");
        return;
    }
    // From here on the peers service nothing: nothing is acknowledged.
    std::mt19937 rng(17);
    for (int sent = 0; sent < records;) {
        for (int k = 0; k < 1000 && sent < records; k++, sent++) {
            std::string value(100, '\0');
            for (auto& ch : value) ch = static_cast<char>(rng());
            host->send("", "noise", std::move(value), 1);
        }
        host->loop(0);
        while (host->poll(&m)) {}
    }
    NetMessage tick;
    tick.type = "tick";
    tick.value = "x";
    if (at_bound) {
        // The tick goes unacknowledged but unreliable: what waits stays put.
        // One connection per address, so the address's bound (max_unacked
        // past the connection's share) holds whenever the connection's does.
        size_t most = 0;
        for (const NetPeer* p : host->peers) most = std::max(most, NetServer::backlog(p, nullptr));
        std::string packed;
        net_build_secret_into(tick, packed);  // as the host sends it, with a connection's secret
        host->max_unacked = most + NetServer::packet_cost(host->peers[0]->peer, packed.size());
    }
    const int held_at_start = far_behind_held(*host, silent, &addresses);
    if (held_at_start < FAR_BEHIND_PEERS) {
        state.SkipWithError("connections were dropped before the timing started");
        return;
    }
    std::vector<uint32_t> counted_at;
    for (const NetPeer* p : host->peers) counted_at.push_back(p->counted_loop);
    int64_t counts = 0;
    for (auto _ : state) {
        host->send("", tick.type, tick.value, 0);
        host->loop(0);
        while (host->poll(&m)) {}
        for (size_t k = 0; k < host->peers.size() && k < counted_at.size(); k++) {
            counts += host->peers[k]->counted_loop != counted_at[k];
            counted_at[k] = host->peers[k]->counted_loop;
        }
    }
    int addresses_at_end = 0;
    const int held_at_end = far_behind_held(*host, silent, &addresses_at_end);
    size_t waiting = 0;
    for (const NetPeer* p : host->peers) waiting += NetServer::backlog(p, nullptr);
    state.counters["counted"] = static_cast<double>(counts) /
                                std::max(1.0, static_cast<double>(state.iterations()) * FAR_BEHIND_PEERS);
    state.counters["held_at_start"] = held_at_start;
    state.counters["held_at_end"] = held_at_end;
    state.counters["addresses"] = addresses_at_end;
    state.counters["waiting_kb"] = host->peers.empty() ? 0.0 : static_cast<double>(waiting) / 1024.0 / static_cast<double>(host->peers.size());
    if (held_at_end < FAR_BEHIND_PEERS || addresses_at_end < FAR_BEHIND_PEERS)
        state.SkipWithError("connections were dropped while the loop was timed");
    silent.clear();
    host->deinit();
}
// Packets waiting for each connection, and whether they sit at the bound.
BENCHMARK(BM_HostLoopWithPeersFarBehind)
    ->Args({z2_bench_size(16000, 500), 0})
    ->Args({z2_bench_size(16000, 500), 1})
    ->Unit(benchmark::kMicrosecond);

// ---- a pass to many players --------------------------------------------------------------
//
// One host loop that sends a full pass over `items` synced items to every
// one of `players` joined connections (silent peers, each on a loopback
// address of its own, serviced between the timed loops so that nothing
// waits for them): its endpoint's loop, which packs every message once and
// hands each connection its own copy of each packet, and ENet's flush of
// all of them (range coder, headers, socket sends). Counters: `packets` to
// all connections a pass, `ns_per_packet` the loop's time for each (and
// `best_ns_per_packet` in the quickest pass, which a busy machine disturbs
// least), and `wire_kb` and `datagrams` what went on the wire a pass.
void BM_HostPassToPlayers(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0)), players = static_cast<int>(state.range(1));
    auto w = world_of_synced_items(items);
    std::unique_ptr<NetServer> host(new NetServer());
    host->init("", 0, "server", "Server", "");
    if (!host->open_checked()) {
        state.SkipWithError("no host");
        return;
    }
    // The whole items go out before anybody joins (to nobody): the passes
    // are deltas, unreliable, and the players need not be served while
    // they come.
    zentar_server_sync_items_all(host.get(), *w);
    host->loop(0);
    std::vector<std::unique_ptr<SilentPeer>> silent;
    for (int k = 0; k < players; k++) {
        silent.emplace_back(new SilentPeer(k, host->enet_host->address.port));
        if (!silent.back()->peer) {
            state.SkipWithError("a loopback address of its own could not be bound");
            return;
        }
    }
    auto joined = [&] {
        int n = 0;
        for (const NetPeer* p : host->peers) n += p->active && p->joined && !p->over;
        return n;
    };
    NetMessage m;
    auto serve_players = [&] {
        for (auto& s : silent) s->service();
    };
    auto start = std::chrono::steady_clock::now();
    while (joined() < players && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        host->loop(1);
        while (host->poll(&m)) {}
        serve_players();
    }
    if (joined() < players) {
        state.SkipWithError("the players did not join");
        return;
    }
    int64_t packets = 0, pass_packets = 0;
    double looped = 0, best = 1e9;
    const uint32_t wire0 = host->enet_host->totalSentData, datagrams0 = host->enet_host->totalSentPackets;
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        churn(*w, k++);
        zentar_server_sync_items_all(host.get(), *w);
        pass_packets = static_cast<int64_t>(host->outbox.size()) * players;
        packets += pass_packets;
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        host->loop(0);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        looped += took;
        best = std::min(best, took / static_cast<double>(pass_packets));
        state.PauseTiming();
        while (host->poll(&m)) {}
        serve_players();
        state.ResumeTiming();
    }
    const double passes = static_cast<double>(state.iterations());
    state.counters["packets"] = static_cast<double>(packets) / passes;
    state.counters["wire_kb"] = static_cast<double>(host->enet_host->totalSentData - wire0) / 1024.0 / passes;
    state.counters["datagrams"] = static_cast<double>(host->enet_host->totalSentPackets - datagrams0) / passes;
    state.counters["ns_per_packet"] = packets > 0 ? looped * 1e9 / static_cast<double>(packets) : 0;
    state.counters["best_ns_per_packet"] = best * 1e9;
    state.counters["players_at_end"] = joined();
    if (joined() < players) state.SkipWithError("players were dropped while the passes were timed");
    silent.clear();
    host->deinit();
}
BENCHMARK(BM_HostPassToPlayers)
    ->Args({z2_bench_size(1000, 100), 16})
    ->Args({z2_bench_size(1000, 100), z2_bench_size(256, 16)})
    ->MinTime(z2_bench_smoke() ? 0.001 : 2)
    ->Unit(benchmark::kMillisecond);

// ---- steady match --------------------------------------------------------------------

uint64_t fake_us = 0;
uint64_t fake_now() { return fake_us; }

int units_in_flight(const Zentar& w) {
    int n = 0;
    for (int i = 1; i < w.top; i++) n += w.items[i].in_use && w.items[i].has_unit;
    return n;
}

void BM_SteadyMatchTrafficPerClient(benchmark::State& state) {
    _driver_timer_set_source(fake_now);
    fake_us = 1000000;
    (void)driver_timer_get_ticks();
    _zentar_server_schedule_reset();
    _zentar_client_schedule_reset();

    std::unique_ptr<Zentar> host(new Zentar()), client(new Zentar());
    sys_init(*host);
    sys_init(*client);
    std::vector<int> users;
    for (int k = 0; k < 4; k++) users.push_back(user_init(*host, ("bot" + std::to_string(k)).c_str(), 0x111111 * (k + 1), 0)->n);
    std::vector<int> planets;
    for (int i = 0; i < 40; i++)
        planets.push_back(planet_init(*host, users[static_cast<size_t>(i % 4)], static_cast<float>((i % 8) * 500),
                                      static_cast<float>((i / 8) * 500), 40, 400)->n);

    Net* hn = new NetServer();
    hn->init("", 0, "server", "Server", "");
    hn->open();
    Net* cn = new NetClient();
    cn->init("127.0.0.1", hn->enet_host->address.port, "viewer", "Viewer", "");
    cn->open();

    std::mt19937 rng(11);
    int64_t packed = 0, packets = 0;
    std::string built;
    auto frame = [&](bool measure) {
        fake_us += 16667;
        // Bots keep about 1,000 units in the air across the long map.
        if (units_in_flight(*host) < 1000) {
            int from = planets[rng() % planets.size()], to = planets[rng() % planets.size()];
            if (from != to) z2_send(*host, 30, from, to);
        }
        sys_loop(*host, 1.0f / 60, 0);
        zentar_server_loop(hn, *host);
        if (measure) {
            for (const NetMessage& m : hn->outbox) {
                net_build_secret_into(m, built);
                packed += static_cast<int64_t>(built.size());
                packets++;
            }
        }
        hn->loop(0);
        NetMessage m;
        while (hn->poll(&m)) zentar_server_handle(hn, *host, m);
        sys_loop(*client, 1.0f / 60, 0);
        cn->loop(0);
        while (cn->poll(&m)) zentar_client_handle(cn, *client, m);
    };

    for (int i = 0; i < 600; i++) frame(false);  // join and fill the sky: 10 s
    int units = units_in_flight(*host);
    uint32_t wire0 = cn->enet_host->totalReceivedData;
    const int seconds = 20;
    for (auto _ : state) {
        for (int i = 0; i < 60 * seconds; i++) frame(true);
    }
    uint32_t wire = cn->enet_host->totalReceivedData - wire0;
    state.counters["wire_bytes_per_s"] = static_cast<double>(wire) / (seconds * static_cast<double>(state.iterations()));
    state.counters["packed_bytes_per_s"] = static_cast<double>(packed) / (seconds * static_cast<double>(state.iterations()));
    state.counters["packets_per_s"] = static_cast<double>(packets) / (seconds * static_cast<double>(state.iterations()));
    state.counters["units_in_flight"] = units;
    int fleets = 0;
    for (int i = 1; i < host->top; i++) fleets += host->items[i].in_use && host->items[i].has_fleet;
    state.counters["fleets"] = fleets;
    state.counters["client_items"] = client->live;

    cn->deinit();
    delete cn;
    hn->deinit();
    delete hn;
    _driver_timer_set_source(nullptr);
}
BENCHMARK(BM_SteadyMatchTrafficPerClient)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
