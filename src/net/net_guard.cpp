// net_guard: the look both ends of a match take at every datagram before
// ENet reads it (see net_guard.h).
#include "net/net_guard.h"

#include <algorithm>  // max, min
#include <cstring>
#include <new>
#include <random>

#include <enet/time.h>  // ENET_TIME_LESS, as ENet compares its times
#include <sys/random.h>

// What the filter knows of ENet's queues, windows and numbers is 1.3.17's:
// another version must be checked against it before it is built here.
static_assert(ENET_VERSION_MAJOR == 1 && ENET_VERSION_MINOR == 3 && ENET_VERSION_PATCH == 17,
              "the datagram guard reads ENet 1.3.17's own queues and windows; another version must be checked "
              "against it first");

namespace {

uint32_t random_word() {
    uint32_t r = 0;
    if (getrandom(&r, sizeof(r), GRND_NONBLOCK) == static_cast<ssize_t>(sizeof(r))) return r;
    std::random_device dev;
    return static_cast<uint32_t>(dev());
}

// ENet's clock starts at the time of day, and every datagram carries its low
// 16 bits: a peer must echo the host's answer's time to finish connecting,
// and a forger who cannot see the answer could otherwise work it out from
// the clock. Started once per process at a random point (before any ENet
// host exists: moving it under a live host would confuse its timers), far
// enough from the end of its 32 bits for weeks of running.
const bool time_started = [] {
    enet_time_set(0x10000000u + random_word() % 0x70000000u);
    return true;
}();

// How far s is after mark (negative: before), as 16-bit numbers wrap.
int diff(uint16_t s, uint16_t mark) { return static_cast<int16_t>(static_cast<uint16_t>(s - mark)); }

size_t header_size(uint16_t field) {
    return (field & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader) : sizeof(enet_uint16);
}

// The 32-bit time an acknowledgement's 16-bit echo stands for, as ENet reads it.
enet_uint32 echoed_time(const ENetHost* host, uint16_t echo) {
    enet_uint32 sent = echo | (host->serviceTime & 0xFFFF0000u);
    if ((sent & 0x8000u) > (host->serviceTime & 0x8000u)) sent -= 0x10000u;
    return sent;
}

// Takes own-channel number s of the other end: the mark moves over every
// number taken in turn.
void take_own(NetGuardPeer* g, uint16_t s) {
    int d = diff(s, g->high);
    if (d < 1) return;
    if (d > 32) {  // a disconnect further on: the end of the numbers
        g->high = s;
        g->ahead = 0;
        return;
    }
    g->ahead |= 1u << (d - 1);
    while (g->ahead & 1u) {
        g->ahead >>= 1;
        g->high++;
    }
}

// What becomes of one command.
enum class Verdict {
    keep,   // ENet reads it and acts on it
    quiet,  // ENet reads it but only acknowledges it again (a resend, a duplicate)
    out,    // taken out alone: stale, or what ENet would discard anyway
    stop,   // ENet stops reading the datagram here
    forged  // no real peer sends it: the whole datagram goes
};

// A command of this kind carries a packet (or a fragment of one).
bool carries_packet(uint8_t kind) {
    switch (kind) {
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
    case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
    case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
        return true;
    default:
        return false;
    }
}

// The bytes of a packet that follow a command of this kind (0 for a
// command that carries none).
size_t packet_bytes(const ENetProtocol* c, uint8_t kind) {
    switch (kind) {
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
        return ENET_NET_TO_HOST_16(c->sendReliable.dataLength);
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
        return ENET_NET_TO_HOST_16(c->sendUnreliable.dataLength);
    case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
        return ENET_NET_TO_HOST_16(c->sendUnsequenced.dataLength);
    case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
        return ENET_NET_TO_HOST_16(c->sendFragment.dataLength);
    default:
        return 0;
    }
}

// The acknowledgements of a datagram, each with e's reliable command it
// names if that is out (sent, or timed out and waiting at the front of the
// queue to go again). They are looked up in one walk over e's output, as it
// may hold thousands of commands for a connection far behind.
struct Acks {
    struct Ack {
        uint8_t channel;
        uint16_t number;
        const ENetOutgoingCommand* out;
    };
    Ack list[ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS];
    int count = 0;
    int next = 0;  // the next one the filter comes to

    static uint32_t key(uint8_t channel, uint16_t number) { return static_cast<uint32_t>(channel) << 16 | number; }

    void gather(const enet_uint8* at, const enet_uint8* end) {
        while (static_cast<size_t>(end - at) >= sizeof(ENetProtocolCommandHeader) && count < ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS) {
            const auto* c = reinterpret_cast<const ENetProtocol*>(at);
            uint8_t kind = c->header.command & ENET_PROTOCOL_COMMAND_MASK;
            if (kind >= ENET_PROTOCOL_COMMAND_COUNT) break;
            size_t size = enet_protocol_command_size(kind);
            if (size == 0 || static_cast<size_t>(end - at) < size) break;
            if (kind == ENET_PROTOCOL_COMMAND_ACKNOWLEDGE)
                list[count++] = Ack{c->header.channelID, ENET_NET_TO_HOST_16(c->acknowledge.receivedReliableSequenceNumber), nullptr};
            size_t whole = size + packet_bytes(c, kind);
            if (static_cast<size_t>(end - at) < whole) break;
            at += whole;
        }
    }

    // Whether a command named so may be out at all: ENet counts, for each
    // window of a channel's numbers, the commands sent and not yet
    // acknowledged; its own channel has few, all among its last numbers.
    static bool may_be_out(const ENetPeer* e, const Ack& a) {
        if (a.channel == 0xFF) {
            int back = diff(e->outgoingReliableSequenceNumber, a.number);
            return back >= 0 && back < NET_GUARD_OWN_BEHIND;
        }
        return a.channel < e->channelCount &&
               e->channels[a.channel].reliableWindows[(a.number / ENET_PEER_RELIABLE_WINDOW_SIZE) % ENET_PEER_RELIABLE_WINDOWS] > 0;
    }

    void look_up(const ENetPeer* e) {
        // The walk costs as much as the output is long: none when no
        // acknowledgement can name anything out.
        bool any = false;
        for (int i = 0; i < count && !any; i++) any = may_be_out(e, list[i]);
        if (!any) return;
        // Each key's first acknowledgement, by an open table of twice the room.
        constexpr uint32_t slots = 2 * ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS;
        int8_t first[slots];
        memset(first, -1, sizeof(first));
        auto find = [&](uint32_t k) -> int8_t* {
            for (uint32_t h = (k * 0x9E3779B1u) >> 26;; h = (h + 1) % slots)
                if (first[h] < 0 || key(list[first[h]].channel, list[first[h]].number) == k) return &first[h];
        };
        for (int i = 0; i < count; i++) {
            int8_t* f = find(key(list[i].channel, list[i].number));
            if (*f < 0) *f = static_cast<int8_t>(i);
        }
        auto note = [&](const ENetOutgoingCommand* o) {
            int8_t* f = find(key(o->command.header.channelID, o->reliableSequenceNumber));
            if (*f >= 0 && !list[*f].out) list[*f].out = o;
        };
        const ENetList* sent = &e->sentReliableCommands;
        for (ENetListIterator it = enet_list_begin(sent); it != enet_list_end(sent); it = enet_list_next(it))
            note(reinterpret_cast<const ENetOutgoingCommand*>(it));
        const ENetList* queued = &e->outgoingCommands;
        int looked = 0;
        for (ENetListIterator it = enet_list_begin(queued); it != enet_list_end(queued) && looked < 256;
             it = enet_list_next(it), looked++) {
            const auto* o = reinterpret_cast<const ENetOutgoingCommand*>(it);
            if (o->sendAttempts >= 1 && (o->command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE)) note(o);
        }
        for (int i = 0; i < count; i++) list[i].out = list[*find(key(list[i].channel, list[i].number))].out;
    }
};

// Number s on channel c is one e has given out already.
bool numbered(const ENetPeer* e, uint8_t c, uint16_t s) {
    uint16_t latest;
    if (c == 0xFF) latest = e->outgoingReliableSequenceNumber;
    else if (c < e->channelCount) latest = e->channels[c].outgoingReliableSequenceNumber;
    else return false;
    return diff(latest, s) >= 0;
}

// An acknowledgement of a connection past its handshake. It counts only when
// it names a command out with the time that command was last sent. One of an
// earlier sending of a resent command, or of one already acknowledged, is
// what a real peer sends on a slow or lossy line: taken out alone (it will
// acknowledge the resend too), unless the command is a disconnect. Any other
// (a command never given out, a time still to come or one the command was
// never sent at, or the same command named more often than a resend and a
// late first sending explain) is forged.
Verdict acknowledgement(const ENetHost* host, const ENetPeer* e, Acks* acks, uint16_t echo) {
    enet_uint32 sent = echoed_time(host, echo);
    if (ENET_TIME_LESS(host->serviceTime, sent) || acks->next >= acks->count) return Verdict::forged;
    const Acks::Ack& a = acks->list[acks->next++];
    const ENetOutgoingCommand* o = a.out;
    if (!o) return numbered(e, a.channel, a.number) ? Verdict::out : Verdict::forged;
    int same = 0;
    for (int i = 0; i < acks->next - 1; i++)
        same += acks->list[i].out == o;
    if (same >= 2) return Verdict::forged;
    if ((o->sentTime & 0xFFFFu) == echo) return Verdict::keep;
    if (o->sendAttempts > 1 && ENET_TIME_LESS(sent, o->sentTime)) {
        // A peer that acknowledged a disconnect is gone, and never
        // acknowledges the resends that crossed its acknowledgement.
        bool end = (o->command.header.command & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_DISCONNECT;
        return end ? Verdict::keep : Verdict::out;
    }
    return Verdict::forged;
}

// A reliable packet on channel c that ENet would take as new (one behind is
// a resend of one delivered, which ENet only acknowledges again).
bool reliable_new(const ENetChannel& c, uint16_t seq) {
    int d = diff(seq, c.incomingReliableSequenceNumber);
    return d >= 1 && d < (ENET_PEER_FREE_RELIABLE_WINDOWS - 1) * ENET_PEER_RELIABLE_WINDOW_SIZE;
}

// An unreliable packet (or fragment of one) on channel c: taken near what the
// channel has delivered, else dropped as the network may drop it.
Verdict unreliable(const ENetChannel& c, uint16_t reliable, uint16_t number) {
    int d = diff(reliable, c.incomingReliableSequenceNumber);
    if (d == 0) {
        int u = diff(number, c.incomingUnreliableSequenceNumber);
        return u >= 1 && u <= NET_GUARD_UNRELIABLE_SPAN ? Verdict::keep : Verdict::out;
    }
    return d >= 1 && d <= NET_GUARD_UNRELIABLE_AHEAD && number >= 1 && number <= NET_GUARD_UNRELIABLE_SPAN
               ? Verdict::keep
               : Verdict::out;
}

// ---- the host's answers to connect requests, as they go out ----

struct AnswerLog {
    void* coder = nullptr;  // ENet's range coder
    ENetHost* host = nullptr;
    NetGuardAnswerSent on_answer = nullptr;
    void* owner = nullptr;
};

// ENet hands the compressor each datagram's commands, one to a buffer with
// each packet's data in the buffer after its command, at the time it is sent.
size_t ENET_CALLBACK log_compress(void* context, const ENetBuffer* in, size_t count, size_t limit, enet_uint8* out,
                                  size_t out_limit) {
    auto* log = static_cast<AnswerLog*>(context);
    for (size_t i = 0; i < count; i++) {
        if (in[i].dataLength < sizeof(ENetProtocolCommandHeader)) continue;
        const auto* c = static_cast<const ENetProtocol*>(in[i].data);
        uint8_t kind = c->header.command & ENET_PROTOCOL_COMMAND_MASK;
        if (kind >= ENET_PROTOCOL_COMMAND_COUNT || in[i].dataLength != enet_protocol_command_size(kind)) continue;
        if (kind == ENET_PROTOCOL_COMMAND_VERIFY_CONNECT)
            log->on_answer(log->owner, ENET_NET_TO_HOST_16(c->verifyConnect.outgoingPeerID),
                           ENET_NET_TO_HOST_16(c->header.reliableSequenceNumber),
                           static_cast<uint16_t>(log->host->serviceTime & 0xFFFF));
        switch (kind) {
        case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
        case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
        case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
            i++;  // its data
            break;
        default:
            break;
        }
    }
    return enet_range_coder_compress(log->coder, in, count, limit, out, out_limit);
}

size_t ENET_CALLBACK log_decompress(void* context, const enet_uint8* in, size_t in_limit, enet_uint8* out,
                                    size_t out_limit) {
    return enet_range_coder_decompress(static_cast<AnswerLog*>(context)->coder, in, in_limit, out, out_limit);
}

void ENET_CALLBACK log_destroy(void* context) {
    auto* log = static_cast<AnswerLog*>(context);
    enet_range_coder_destroy(log->coder);
    delete log;
}

}  // namespace

void net_guard_follow(const ENetPeer* e, NetGuardPeer* g, int32_t now) {
    if (e->state == ENET_PEER_STATE_DISCONNECTED || e->state == ENET_PEER_STATE_ZOMBIE) {
        g->known = 0;
        return;
    }
    if (g->known && g->connect_id == e->connectID) return;
    *g = NetGuardPeer();
    g->known = 1;
    g->connect_id = e->connectID;
    g->high = 1;  // a peer's numbers start at 1 unless its request said otherwise
    g->since = now;
    g->taken_at = e->host ? e->host->serviceTime : 0;
}

void net_guard_heard(const ENetHost* host, NetGuardPeer* g, const NetGuardResult& r) {
    if (r.taken) g->taken_at = host->serviceTime;
    if (r.goodbye && !g->goodbye) {
        g->goodbye = 1;
        g->goodbye_at = host->serviceTime;
        g->pinged = 0;
    }
}

bool net_guard_goodbye_over(const ENetHost* host, const ENetPeer* e, NetGuardPeer* g, bool* ping) {
    *ping = false;
    if (!g->goodbye) return false;
    if (ENET_TIME_LESS(host->serviceTime, g->goodbye_at) ||
        (ENET_TIME_GREATER_EQUAL(g->taken_at, g->goodbye_at) &&
         ENET_TIME_DIFFERENCE(g->taken_at, g->goodbye_at) >= static_cast<enet_uint32>(NET_GUARD_GOODBYE_GRACE_MS))) {
        g->goodbye = 0;
        return false;
    }
    enet_uint32 waited = ENET_TIME_DIFFERENCE(host->serviceTime, g->goodbye_at);
    enet_uint32 wait = static_cast<enet_uint32>(net_guard_goodbye_wait(e));
    if (waited >= wait) {
        g->goodbye = 0;
        return true;
    }
    if (e->state == ENET_PEER_STATE_CONNECTED && (g->pinged == 0 || (g->pinged == 1 && waited >= wait / 2))) {
        g->pinged++;
        *ping = true;
    }
    return false;
}

void net_guard_start_numbers(ENetPeer* e) {
    e->outgoingReliableSequenceNumber = static_cast<enet_uint16>(random_word());
}

void net_guard_answered(ENetPeer* e) {
    for (ENetList* list : {&e->sentReliableCommands, &e->outgoingCommands}) {
        for (ENetListIterator it = enet_list_begin(list); it != enet_list_end(list); it = enet_list_next(it)) {
            auto* o = reinterpret_cast<ENetOutgoingCommand*>(it);
            if ((o->command.header.command & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_CONNECT &&
                o->command.header.channelID == 0xFF)
                o->reliableSequenceNumber = 1;
        }
    }
}

bool net_guard_compress_host(ENetHost* host, NetGuardAnswerSent on_answer, void* owner) {
    auto* log = new (std::nothrow) AnswerLog();
    if (!log) return false;
    log->coder = enet_range_coder_create();
    if (!log->coder) {
        delete log;
        return false;
    }
    log->host = host;
    log->on_answer = on_answer;
    log->owner = owner;
    ENetCompressor c;
    c.context = log;
    c.compress = log_compress;
    c.decompress = log_decompress;
    c.destroy = log_destroy;
    enet_host_compress(host, &c);
    return true;
}

void net_guard_note_answer(NetGuardPeer* g, uint16_t number, uint16_t sent) {
    if (g->answer != number) g->answer_count = 0;  // the slot answers another request
    g->answer = number;
    int n = std::min(g->answer_count, 8);
    for (int i = 0; i < n; i++)
        if (g->answer_sent[i] == sent) return;
    g->answer_sent[g->answer_count % 8] = sent;
    g->answer_count++;
}

bool net_guard_decode(ENetHost* host, uint16_t field) {
    size_t head = header_size(field);
    if (host->receivedDataLength < head) return false;
    if (!(field & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED)) return true;
    if (!host->compressor.context || !host->compressor.decompress) return false;
    enet_uint8* out = host->packetData[1];
    size_t room = sizeof(host->packetData[1]) - head;
    size_t size = host->compressor.decompress(host->compressor.context, host->receivedData + head,
                                              host->receivedDataLength - head, out + head, room);
    if (size == 0 || size > room) return false;
    memcpy(out, host->receivedData, head);
    uint16_t plain = ENET_HOST_TO_NET_16(static_cast<uint16_t>(field & ~ENET_PROTOCOL_HEADER_FLAG_COMPRESSED));
    memcpy(out, &plain, sizeof(plain));
    host->receivedData = out;
    host->receivedDataLength = head + size;
    return true;
}

bool net_guard_header_fits(const ENetHost* host, const ENetPeer* e, uint16_t field) {
    if (e->state == ENET_PEER_STATE_DISCONNECTED || e->state == ENET_PEER_STATE_ZOMBIE) return false;
    if ((host->receivedAddress.host != e->address.host || host->receivedAddress.port != e->address.port) &&
        e->address.host != ENET_HOST_BROADCAST)
        return false;
    uint16_t session = (field & ENET_PROTOCOL_HEADER_SESSION_MASK) >> ENET_PROTOCOL_HEADER_SESSION_SHIFT;
    return e->outgoingPeerID >= ENET_PROTOCOL_MAXIMUM_PEER_ID || session == e->incomingSessionID;
}

const ENetProtocolConnect* net_guard_connect_request(ENetHost* host, uint16_t field) {
    if (!net_guard_decode(host, field)) return nullptr;
    size_t head = header_size(field);
    if (host->receivedDataLength < head + sizeof(ENetProtocolConnect)) return nullptr;
    const auto* c = reinterpret_cast<const ENetProtocol*>(host->receivedData + head);
    if ((c->header.command & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT) return nullptr;
    return &c->connect;
}

uint16_t net_guard_request_number(const ENetProtocolConnect* request) {
    return ENET_NET_TO_HOST_16(request->header.reliableSequenceNumber);
}

int32_t net_guard_goodbye_wait(const ENetPeer* e) {
    return std::max<int32_t>(NET_GUARD_GOODBYE_MS, 4 * static_cast<int32_t>(std::min<enet_uint32>(e->roundTripTime, 10000)));
}

// Checked as ENet reads them, in order, up to the first it would throw away
// with the rest; those kept are moved together over those taken out.
NetGuardResult net_guard_filter(ENetHost* host, const ENetPeer* e, NetGuardPeer* g, uint16_t field, bool hosting,
                                const NetGuardPackets* packets) {
    NetGuardResult r;
    if (host->checksum) {  // not used by this game: left to ENet whole
        r.taken = true;
        r.empty = false;
        return r;
    }
    if (!net_guard_decode(host, field)) return r;
    size_t head = header_size(field);
    enet_uint8* const start = host->receivedData + head;
    enet_uint8* at = start;
    enet_uint8* out = start;
    const enet_uint8* end = host->receivedData + host->receivedDataLength;
    bool sending = e->state == ENET_PEER_STATE_CONNECTED || e->state == ENET_PEER_STATE_DISCONNECT_LATER;
    // On a client, the host's answer to its connect request comes first.
    bool connecting = !hosting && e->state == ENET_PEER_STATE_CONNECTING;
    // On a host, a peer still in its handshake ends it with its first
    // acknowledgement; ENet takes what follows as from a connected peer.
    bool handshake = hosting && e->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT;
    // The other end's own-channel mark as it stood when the datagram came
    // (moved only by the answer to a connect request, which starts it).
    uint16_t mark = g->high;
    uint16_t took[ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS];
    int took_count = 0;
    Acks acks;
    acks.gather(start, end);
    acks.look_up(e);
    int commands = 0, ends = 0, answers = 0;
    bool answered = false, forged = false;
    while (static_cast<size_t>(end - at) >= sizeof(ENetProtocolCommandHeader)) {
        const auto* c = reinterpret_cast<const ENetProtocol*>(at);
        uint8_t kind = c->header.command & ENET_PROTOCOL_COMMAND_MASK;
        if (kind >= ENET_PROTOCOL_COMMAND_COUNT) break;
        size_t size = enet_protocol_command_size(kind);
        if (size == 0 || static_cast<size_t>(end - at) < size) break;
        size_t data = packet_bytes(c, kind);  // the bytes of a packet that follow the command
        bool sends = carries_packet(kind);
        // What ENet turns away stops its reading of the datagram.
        if (sends && (!sending || c->header.channelID >= e->channelCount || data > host->maximumPacketSize ||
                      static_cast<size_t>(end - at) - size < data))
            break;
        // ENet never puts more commands than this into one datagram.
        if (++commands > ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS) {
            forged = true;
            break;
        }
        uint16_t seq = ENET_NET_TO_HOST_16(c->header.reliableSequenceNumber);
        // A packet whole or its first fragment: what the owner may look at.
        bool first = kind == ENET_PROTOCOL_COMMAND_SEND_RELIABLE || kind == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE ||
                     ((kind == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT ||
                       kind == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT) &&
                      c->sendFragment.fragmentNumber == 0);
        if (first && packets && packets->fits && !packets->fits(packets->owner, e, at + size, data)) {
            r.bad_packet = true;
            forged = true;
            break;
        }
        Verdict v = Verdict::out;
        switch (kind) {
        case ENET_PROTOCOL_COMMAND_ACKNOWLEDGE: {
            uint16_t echo = ENET_NET_TO_HOST_16(c->acknowledge.receivedSentTime);
            uint16_t number = ENET_NET_TO_HOST_16(c->acknowledge.receivedReliableSequenceNumber);
            if (handshake || connecting) acks.next++;  // judged here, not by what is out
            if (handshake) {
                // Connecting ends with the acknowledgement of the host's
                // answer, which only a peer that received it can echo: its
                // number and one of the times it went out. It is the
                // handshake's only try.
                bool seen = false;
                int n = std::min(g->answer_count, 8);
                for (int i = 0; i < n; i++) seen = seen || g->answer_sent[i] == echo;
                if (seen && g->answer_count > 0 && c->header.channelID == 0xFF && number == g->answer) {
                    v = Verdict::keep;
                    handshake = false;
                    sending = true;
                } else {
                    r.wrong_echo = true;
                    v = Verdict::forged;
                }
            } else if (connecting) {
                v = Verdict::out;  // a host answers a connect request, it does not acknowledge it
            } else {
                v = acknowledgement(host, e, &acks, echo);
            }
            break;
        }
        case ENET_PROTOCOL_COMMAND_CONNECT:
            v = Verdict::stop;  // never from a connection
            break;
        case ENET_PROTOCOL_COMMAND_VERIFY_CONNECT:
            // Only the answer to this client's own request; once more after
            // it (a resend, when our acknowledgement was lost: ENet only
            // acknowledges it again, which the host waits for).
            if (hosting || c->verifyConnect.connectID != e->connectID || ++answers > 1) {
                v = Verdict::forged;
            } else if (connecting) {
                v = Verdict::keep;
                connecting = false;
                sending = true;
                answered = true;
                mark = seq;
            } else {
                v = g->answer == seq ? Verdict::quiet : Verdict::forged;
            }
            break;
        case ENET_PROTOCOL_COMMAND_DISCONNECT: {
            if (++ends > 1) {  // a peer sends one at a time
                v = Verdict::forged;
                break;
            }
            // The host turned a connect request away, or gave it up: no
            // numbers of its are known yet.
            if (connecting) {
                v = Verdict::keep;
                break;
            }
            int d = diff(seq, mark);
            if (d >= 1 && d <= NET_GUARD_END_AHEAD) {
                v = Verdict::keep;
                took[took_count++] = seq;
            } else if (d == 0 && e->state == ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT) {
                v = Verdict::quiet;  // a resend of the one taken
            } else if (d > NET_GUARD_OWN_AHEAD) {
                v = Verdict::forged;
            } else if (d > -NET_GUARD_OWN_BEHIND) {
                v = Verdict::out;
                r.goodbye = true;
            }
            break;
        }
        case ENET_PROTOCOL_COMMAND_PING:
        case ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT:
        case ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE: {
            if (!sending) {
                v = Verdict::stop;
                break;
            }
            int d = diff(seq, mark);
            if (d >= 1 && d <= NET_GUARD_OWN_AHEAD) {
                v = Verdict::keep;
                took[took_count++] = seq;
            } else if (d > NET_GUARD_OWN_AHEAD) {
                v = Verdict::forged;
            } else if (d > -NET_GUARD_OWN_BEHIND) {
                v = Verdict::quiet;
            }
            break;
        }
        case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
        case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
            // ENet's own window orders them; one it has already is only
            // acknowledged again.
            v = reliable_new(e->channels[c->header.channelID], seq) ? Verdict::keep : Verdict::quiet;
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
            v = unreliable(e->channels[c->header.channelID], seq,
                           ENET_NET_TO_HOST_16(c->sendUnreliable.unreliableSequenceNumber));
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
            v = unreliable(e->channels[c->header.channelID], seq,
                           ENET_NET_TO_HOST_16(c->sendFragment.startSequenceNumber));
            break;
        default:  // unsequenced packets: the game never sends them
            break;
        }
        if (v == Verdict::forged) {
            forged = true;
            break;
        }
        if (v == Verdict::stop) break;
        size_t whole = size + data;
        if (v == Verdict::keep || v == Verdict::quiet) {
            if (out != at) memmove(out, at, whole);
            out += whole;
            r.taken = r.taken || v == Verdict::keep;
        } else {
            r.dropped++;
        }
        at += whole;
    }
    if (forged) {
        host->receivedDataLength = head;  // nothing of it reaches ENet
        r.forged = true;
        r.taken = false;
        r.empty = true;
        r.goodbye = false;
        r.answered = false;
        return r;
    }
    host->receivedDataLength = static_cast<size_t>(out - host->receivedData);
    r.empty = out == start;
    // The marks move only with a datagram that was taken.
    if (answered) {
        g->high = mark;
        g->ahead = 0;
        g->answer = mark;
        r.answered = true;
    }
    for (int i = 0; i < took_count; i++) take_own(g, took[i]);
    return r;
}
