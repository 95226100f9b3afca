// What noting each sending of a reliable command costs a datagram an
// endpoint sends: the compressor the guard installs (ENet's range coder,
// after it finds the sending peer at the end of its list of commands sent
// and notes the time in each command of the datagram) beside ENet's range
// coder alone, on the same datagrams.
//
// A host of 256 slots; the first argument is the reliable packets in each
// datagram (of 40 bytes each), the second how many connections take turns
// sending (1: one, found at once; 2: the first and the last slot, so that
// every look for the sender passes over half the slots). Each datagram is
// sent again at a new time, as ENet resends, so that every one is noted.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <enet/enet.h>

#include "net/net_guard.h"

namespace {

struct Sender {
    ENetPeer* peer;
    std::vector<ENetOutgoingCommand*> out;
    std::vector<ENetProtocol> copies;  // as ENet copies each command into the datagram
    std::vector<ENetBuffer> buffers;
};

Sender make_sender(ENetPeer* peer, int commands) {
    Sender s{peer, {}, {}, {}};
    peer->state = ENET_PEER_STATE_CONNECTED;
    s.copies.resize(commands);
    for (int i = 0; i < commands; i++) {
        auto* o = static_cast<ENetOutgoingCommand*>(enet_malloc(sizeof(ENetOutgoingCommand)));
        memset(o, 0, sizeof(*o));
        static const char data[40] = "a packet of the game, 40 bytes long....";
        o->packet = enet_packet_create(data, sizeof(data), ENET_PACKET_FLAG_RELIABLE);
        o->reliableSequenceNumber = static_cast<enet_uint16>(i + 1);
        o->fragmentLength = sizeof(data);
        o->command.header.command = static_cast<enet_uint8>(static_cast<int>(ENET_PROTOCOL_COMMAND_SEND_RELIABLE) |
                                                            static_cast<int>(ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE));
        o->command.header.channelID = 0;
        o->command.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(o->reliableSequenceNumber);
        o->command.sendReliable.dataLength = ENET_HOST_TO_NET_16(sizeof(data));
        enet_list_insert(enet_list_end(&peer->sentReliableCommands), o);
        s.out.push_back(o);
    }
    for (int i = 0; i < commands; i++) {
        s.buffers.push_back(ENetBuffer{&s.copies[i], sizeof(ENetProtocolSendReliable)});
        s.buffers.push_back(ENetBuffer{s.out[i]->packet->data, s.out[i]->packet->dataLength});
    }
    return s;
}

// Another sending of every command of s, now (as ENet's resend does).
void send_again(const ENetHost* host, Sender* s) {
    for (size_t i = 0; i < s->out.size(); i++) {
        s->out[i]->sentTime = host->serviceTime;
        s->out[i]->sendAttempts++;
        s->copies[i] = s->out[i]->command;
    }
}

void run(benchmark::State& state, bool noted) {
    const int commands = static_cast<int>(state.range(0));
    const int senders = static_cast<int>(state.range(1));
    ENetHost* host = enet_host_create(nullptr, 256, 1, 0, 0);
    if (!host) {
        state.SkipWithError("no ENet host");
        return;
    }
    if (noted) net_guard_compress_host(host, nullptr, nullptr);
    else enet_host_compress_with_range_coder(host);
    std::vector<Sender> s;
    s.push_back(make_sender(&host->peers[0], commands));
    if (senders > 1) s.push_back(make_sender(&host->peers[host->peerCount - 1], commands));
    std::vector<enet_uint8> out(ENET_PROTOCOL_MAXIMUM_MTU);
    size_t bytes = 0;
    for (const ENetBuffer& b : s[0].buffers) bytes += b.dataLength;
    int64_t datagrams = 0;
    for (auto _ : state) {
        Sender& now = s[static_cast<size_t>(datagrams) % s.size()];
        host->serviceTime++;
        send_again(host, &now);
        size_t size = host->compressor.compress(host->compressor.context, now.buffers.data(), now.buffers.size(), bytes,
                                                out.data(), out.size());
        benchmark::DoNotOptimize(size);
        datagrams++;
    }
    state.SetItemsProcessed(datagrams);
    for (Sender& each : s) {
        for (ENetOutgoingCommand* o : each.out) {
            enet_list_remove(&o->outgoingCommandList);
            enet_packet_destroy(o->packet);
            enet_free(o);
        }
        each.peer->state = ENET_PEER_STATE_DISCONNECTED;
    }
    enet_host_destroy(host);
}

void BM_CompressNotingSendings(benchmark::State& state) { run(state, true); }
void BM_RangeCoderAlone(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_CompressNotingSendings)->Args({1, 1})->Args({32, 1})->Args({1, 2})->Args({32, 2});
BENCHMARK(BM_RangeCoderAlone)->Args({1, 1})->Args({32, 1})->Args({1, 2})->Args({32, 2});

}  // namespace
