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

// ---- a player's loop under datagrams forged in its host's name ----
//
// The worst a forger who knows everything of a connection (its slot,
// session and where its numbers stand) can build against a player: it first
// fills what the player's ENet may hold out of order for the connection
// with packets of its own far ahead of the stream, as many as the datagram
// guard lets wait (NET_GUARD_HOLD_CLIENT), then sends datagrams of 32
// commands each crafted to make the walks over that list longest. The timed
// part is the player's loop reading one batch of them.
//
// Attacks (the first argument):
//   0  reliable packets in the gap below the held ones: the guard looks each
//      up from the list's end and turns it away (no room)
//   1  copies of the lowest held packet: the guard finds it from the end,
//      and ENet walks as far again to drop it as a duplicate
//   2  unreliable packets that follow the packet delivered last: ENet walks
//      its whole list of held unreliable packets for each (the list is
//      filled with unreliable packets instead)
//   3  copies of the packet in the middle of the queue: the guard looks
//      for each from the nearer end, and ENet walks half the queue to it
//   4  the channel's next packet, forged (a forger who sees the stream):
//      ENet walks the whole list to file it, and delivers it
//
// The manual time (over the datagrams of a batch) is what one forged
// datagram costs the player's loop; held the packets ENet held for
// the connection when the attack began; frame_ms_at_10k what 10,000 such
// datagrams a second take from each 16 ms frame.

namespace {

// A packet as the host writes it (48 zero bytes, then the type), packed.
std::string host_packet(const std::string& type) {
    std::string raw(64, '\0');
    raw.replace(48, std::min<size_t>(type.size(), 15), type.substr(0, 15));
    return net_pack(raw);
}

ENetProtocol head_of(uint8_t kind, uint16_t seq) {
    ENetProtocol c;
    memset(&c, 0, sizeof(c));
    c.header.command = static_cast<uint8_t>(kind | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE);
    c.header.channelID = 0;
    c.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(seq);
    return c;
}

std::string reliable_command(uint16_t seq, const std::string& data) {
    ENetProtocol c = head_of(ENET_PROTOCOL_COMMAND_SEND_RELIABLE, seq);
    c.sendReliable.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(data.size()));
    return std::string(reinterpret_cast<const char*>(&c), sizeof(ENetProtocolSendReliable)) + data;
}

std::string unreliable_command(uint16_t reliable, uint16_t number, const std::string& data) {
    ENetProtocol c = head_of(ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE, reliable);
    c.header.command = ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE;
    c.sendUnreliable.unreliableSequenceNumber = ENET_HOST_TO_NET_16(number);
    c.sendUnreliable.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(data.size()));
    return std::string(reinterpret_cast<const char*>(&c), sizeof(ENetProtocolSendUnreliable)) + data;
}

// Packets ENet holds for the connection out of order.
size_t held_by(const ENetPeer* e) {
    size_t n = 0;
    for (const ENetList* q : {&e->channels[0].incomingReliableCommands, &e->channels[0].incomingUnreliableCommands})
        for (ENetListIterator it = enet_list_begin(q); it != enet_list_end(q); it = enet_list_next(it)) n++;
    return n;
}

void BM_PlayerLoopUnderForgedDatagrams(benchmark::State& state) {
    const int attack = static_cast<int>(state.range(0));
    ENetAddress a;
    enet_address_set_host(&a, "127.0.0.1");
    a.port = 0;
    ENetHost* host = enet_host_create(&a, 1, 1, 0, 0);  // the game's host, as far as the player can tell
    if (!host) {
        state.SkipWithError("no host");
        return;
    }
    enet_host_compress_with_range_coder(host);
    {
        NetClient player;
        player.init("127.0.0.1", host->address.port, "p", "P", "");
        if (!player.open_checked()) {
            state.SkipWithError("no player");
            enet_host_destroy(host);
            return;
        }
        ENetPeer* at_host = nullptr;
        auto service_host = [&] {
            ENetEvent e;
            while (enet_host_service(host, &e, 0) > 0) {
                if (e.type == ENET_EVENT_TYPE_CONNECT) at_host = e.peer;
                if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
            }
        };
        ENetPeer* e = &player.enet_host->peers[0];
        auto start = std::chrono::steady_clock::now();
        while ((!at_host || e->state != ENET_PEER_STATE_CONNECTED) &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            service_host();
            player.loop(1);
        }
        if (!at_host || e->state != ENET_PEER_STATE_CONNECTED) {
            state.SkipWithError("the player did not connect");
            player.deinit();
            enet_host_destroy(host);
            return;
        }
        // Datagrams in the host's name, from the host's own address and port.
        const uint16_t field = static_cast<uint16_t>(at_host->outgoingPeerID |
                                                     (at_host->outgoingSessionID << ENET_PROTOCOL_HEADER_SESSION_SHIFT) |
                                                     ENET_PROTOCOL_HEADER_FLAG_SENT_TIME);
        auto send = [&](const std::vector<std::string>& commands) {
            const uint16_t sent = static_cast<uint16_t>(enet_time_get());
            uint16_t words[2] = {ENET_HOST_TO_NET_16(field), ENET_HOST_TO_NET_16(sent)};
            std::string d(reinterpret_cast<const char*>(words), sizeof(words));
            for (const std::string& c : commands) d += c;
            ENetBuffer b;
            b.data = d.data();
            b.dataLength = d.size();
            enet_socket_send(host->socket, &at_host->address, &b, 1);
        };
        const std::string zz = host_packet("zz");
        const uint16_t mark = e->channels[0].incomingReliableSequenceNumber;
        // The held packets: reliable ones from GAP on to the end of ENet's
        // window (as far off as they fit when the attack moves the stream),
        // or unreliable ones a step ahead of the stream.
        const uint32_t window = (ENET_PEER_FREE_RELIABLE_WINDOWS - 1) * ENET_PEER_RELIABLE_WINDOW_SIZE - 1;
        const uint32_t want = NET_GUARD_HOLD_CLIENT;
        const uint16_t GAP = static_cast<uint16_t>(attack == 4 && window > want ? window - want : 1024);
        uint32_t sent = 0;
        const uint32_t reliable_most = window - GAP;
        while (sent < want) {
            std::vector<std::string> batch;
            for (int i = 0; i < ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS && sent < want; i++, sent++) {
                const uint32_t u = attack == 2 ? sent : sent - std::min(sent, reliable_most);
                if (attack == 2 || sent >= reliable_most)
                    batch.push_back(unreliable_command(static_cast<uint16_t>(mark + 2 + u / 8192),
                                                       static_cast<uint16_t>(1 + u % 8192), zz));
                else
                    batch.push_back(reliable_command(static_cast<uint16_t>(mark + GAP + sent), zz));
            }
            send(batch);
            if (sent % 2048 == 0) player.loop(0);
        }
        for (int i = 0; i < 10; i++) {
            player.loop(0);
            service_host();
        }
        const size_t held = held_by(e);
        const uint32_t held_top = std::min<uint32_t>(want, reliable_most);
        // One batch: the datagrams the socket holds at once with room to spare.
        const int batch = 64;
        uint16_t next_unreliable = static_cast<uint16_t>(e->channels[0].incomingUnreliableSequenceNumber + 1);
        std::vector<std::string> attack_commands;
        int64_t datagrams = 0;
        double timed_s = 0;
        using clock = std::chrono::steady_clock;
        for (auto _ : state) {
            const uint16_t stream = e->channels[0].incomingReliableSequenceNumber;
            for (int d = 0; d < batch; d++) {
                attack_commands.clear();
                const uint16_t now = static_cast<uint16_t>(stream + d);  // each datagram is read before the next
                for (int i = 0; i < ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS; i++) {
                    uint16_t n = 0;
                    switch (attack) {
                    case 0: n = static_cast<uint16_t>(mark + 2 + i); break;
                    case 1: n = static_cast<uint16_t>(mark + GAP); break;
                    case 3: n = static_cast<uint16_t>(mark + GAP + held_top / 2); break;
                    case 4: n = static_cast<uint16_t>(now + (i == 0 ? 1 : 2)); break;
                    default: break;
                    }
                    if (attack == 2) attack_commands.push_back(unreliable_command(stream, next_unreliable++, zz));
                    else attack_commands.push_back(reliable_command(n, zz));
                }
                send(attack_commands);
            }
            auto t0 = clock::now();
            player.loop(0);
            auto t1 = clock::now();
            const double took = std::chrono::duration<double>(t1 - t0).count();
            timed_s += took;
            state.SetIterationTime(took / batch);
            NetMessage m;
            while (player.poll(&m)) {}
            service_host();
            datagrams += batch;
        }
        state.counters["held"] = static_cast<double>(held);
        state.counters["datagrams"] = static_cast<double>(datagrams);
        const double per_datagram_s = datagrams ? timed_s / static_cast<double>(datagrams) : 0;
        state.counters["frame_ms_at_10k"] = per_datagram_s * 10000.0 / FRAMES_PER_SECOND * 1000.0;
        player.deinit();
    }
    enet_host_destroy(host);
}
BENCHMARK(BM_PlayerLoopUnderForgedDatagrams)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(z2_bench_size(200, 2));

}  // namespace
