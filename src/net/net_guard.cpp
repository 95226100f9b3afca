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

void net_guard_random(void* out, size_t size) {
    if (getrandom(out, size, GRND_NONBLOCK) == static_cast<ssize_t>(size)) return;
    std::random_device dev;
    auto* bytes = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(dev());
}

namespace {

uint32_t random_word() {
    uint32_t r = 0;
    net_guard_random(&r, sizeof(r));
    return r;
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
// number a bookkeeping command takes in turn; a disconnect is the end of
// the numbers.
void take_own(NetGuardPeer* g, uint16_t s, bool bookkeeping) {
    int d = diff(s, g->high);
    if (!bookkeeping) {
        if (d >= 1) {
            g->high = s;
            g->ahead = 0;
        }
        g->kept = 0;
        return;
    }
    if (d < 1 || d > 32) return;
    g->ahead |= 1u << (d - 1);
    while (g->ahead & 1u) {
        g->ahead >>= 1;
        g->high++;
        g->kept = static_cast<uint8_t>(std::min<int>(g->kept + 1, NET_GUARD_END_BEHIND));
    }
}

// What becomes of one command.
enum class Verdict {
    keep,   // ENet reads it and acts on it
    quiet,  // ENet reads it but only acknowledges it again (a resend, a duplicate)
    out,    // taken out alone: stale, or what ENet would discard anyway
    stop,   // ENet stops reading the datagram here
    forged, // no real peer sends it: the whole datagram goes
    fill    // read as an empty reliable packet of its number: ENet takes the
            // number (or, at or behind its mark, only acknowledges it)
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

// The sendings of a reliable command that ENet has out, noted by the
// sender's compressor as each goes (ENet keeps the time of the last only,
// and a peer acknowledges each copy it reads with that copy's time). They
// are kept in ENet's own copy of the command, in the bytes past what goes on
// the wire, so they last exactly as long as ENet holds the command.
// `attempts` is ENet's count of sendings when the last was noted; `whole`
// says every sending was noted.
struct SentTimes {
    uint16_t attempts;
    uint16_t whole;
    uint16_t count;  // sendings noted, the last NET_GUARD_SENT_TIMES of them kept
    uint16_t times[NET_GUARD_SENT_TIMES];
};

// Where a command of this kind has room for its sendings, or 0 (the
// connect request and its answer fill nearly all of ENet's command).
size_t sent_times_at(uint8_t kind) {
    size_t size = kind < ENET_PROTOCOL_COMMAND_COUNT ? enet_protocol_command_size(kind) : 0;
    return size > 0 && size + sizeof(SentTimes) <= sizeof(ENetProtocol) ? size : 0;
}
static_assert(sizeof(ENetProtocolSendFragment) + sizeof(SentTimes) <= sizeof(ENetProtocol),
              "a fragment's command has room for its sendings");

SentTimes sent_times(const ENetOutgoingCommand* o, size_t at) {
    SentTimes t;
    memcpy(&t, reinterpret_cast<const uint8_t*>(&o->command) + at, sizeof(t));
    return t;
}

// Notes one more sending of o, now.
void note_sending(ENetOutgoingCommand* o, uint32_t now) {
    const size_t at = sent_times_at(o->command.header.command & ENET_PROTOCOL_COMMAND_MASK);
    if (at == 0) return;
    SentTimes t = sent_times(o, at);
    if (o->sendAttempts <= 1) {  // the first: what was there is ENet's leftover
        memset(&t, 0, sizeof(t));
        t.whole = 1;
    } else if (t.attempts != o->sendAttempts - 1) {
        memset(&t, 0, sizeof(t));  // one went unnoted
    }
    t.times[t.count % NET_GUARD_SENT_TIMES] = static_cast<uint16_t>(now & 0xFFFF);
    t.count = static_cast<uint16_t>(std::min<int>(t.count + 1, 0xFFFF));
    t.attempts = o->sendAttempts;
    memcpy(reinterpret_cast<uint8_t*>(&o->command) + at, &t, sizeof(t));
}

// Whether o's last sending, now, was noted already.
bool noted_now(const ENetOutgoingCommand* o, uint32_t now) {
    const size_t at = sent_times_at(o->command.header.command & ENET_PROTOCOL_COMMAND_MASK);
    if (at == 0) return false;
    const SentTimes t = sent_times(o, at);
    return t.whole && t.attempts == o->sendAttempts && t.count > 0 &&
           t.times[(t.count - 1) % NET_GUARD_SENT_TIMES] == static_cast<uint16_t>(now & 0xFFFF);
}

// The reliable commands of a datagram ENet is about to send, in order.
struct Sending {
    uint8_t channel;
    uint16_t number;
    const void* data;  // where the packet's bytes of it start (null: none)
};

// ENet moved the reliable commands of the datagram it is about to send, in
// order, to the end of the sending peer's list of commands sent, each with
// this time: whether e is that peer, its list ending with them and the last
// not noted yet.
bool sends_now(const ENetHost* host, ENetPeer* e, const Sending* out, int n) {
    ENetList* sent = &e->sentReliableCommands;
    if (e->state == ENET_PEER_STATE_DISCONNECTED || enet_list_empty(sent)) return false;
    ENetListIterator it = enet_list_end(sent);
    for (int i = n - 1; i >= 0; i--) {
        it = enet_list_previous(it);
        if (it == enet_list_end(sent)) return false;
        const auto* o = reinterpret_cast<const ENetOutgoingCommand*>(it);
        const void* data = o->packet ? o->packet->data + o->fragmentOffset : nullptr;
        if (o->sentTime != host->serviceTime || o->reliableSequenceNumber != out[i].number ||
            o->command.header.channelID != out[i].channel || data != out[i].data)
            return false;
    }
    return !noted_now(reinterpret_cast<const ENetOutgoingCommand*>(enet_list_previous(enet_list_end(sent))),
                      host->serviceTime);
}

// Notes the sendings of the reliable commands in the datagram ENet is about
// to send (its commands, one to a buffer, each packet's data in the buffer
// after its command). Its peer is looked for from `cursor` on: ENet sends to
// its peers in turn.
void note_sendings(ENetHost* host, const ENetBuffer* in, size_t count, size_t* cursor) {
    Sending out[ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS];
    int n = 0;
    for (size_t i = 0; i < count && n < ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS; i++) {
        if (in[i].dataLength < sizeof(ENetProtocolCommandHeader)) continue;
        const auto* c = static_cast<const ENetProtocol*>(in[i].data);
        uint8_t kind = c->header.command & ENET_PROTOCOL_COMMAND_MASK;
        if (kind >= ENET_PROTOCOL_COMMAND_COUNT || in[i].dataLength != enet_protocol_command_size(kind)) continue;
        const bool data = carries_packet(kind) && i + 1 < count;
        if (c->header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE)
            out[n++] = Sending{c->header.channelID, ENET_NET_TO_HOST_16(c->header.reliableSequenceNumber),
                               data ? in[i + 1].data : nullptr};
        if (data) i++;
    }
    if (n == 0 || host->peerCount == 0) return;
    for (size_t k = 0; k < host->peerCount; k++) {
        const size_t at = (*cursor + k) % host->peerCount;
        ENetPeer* e = &host->peers[at];
        if (!sends_now(host, e, out, n)) continue;
        ENetListIterator it = enet_list_end(&e->sentReliableCommands);
        for (int i = 0; i < n; i++) {
            it = enet_list_previous(it);
            note_sending(reinterpret_cast<ENetOutgoingCommand*>(it), host->serviceTime);
        }
        *cursor = at;
        return;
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
        uint16_t echo;  // the time of the sending it names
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
                list[count++] = Ack{c->header.channelID, ENET_NET_TO_HOST_16(c->acknowledge.receivedReliableSequenceNumber),
                                    ENET_NET_TO_HOST_16(c->acknowledge.receivedSentTime), nullptr};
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

// A ping, bandwidth limit or throttle setting: it changes nothing of
// note, and ENet has one or two out at a time.
bool bookkeeping(uint8_t kind) {
    return kind == ENET_PROTOCOL_COMMAND_PING || kind == ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT ||
           kind == ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE;
}

// How far apart the own-channel numbers of a datagram's bookkeeping
// commands lie (0 for one or none).
int own_span(const enet_uint8* at, const enet_uint8* end) {
    bool any = false;
    uint16_t first = 0;
    int low = 0, high = 0;
    for (int n = 0; static_cast<size_t>(end - at) >= sizeof(ENetProtocolCommandHeader) && n < ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS; n++) {
        const auto* c = reinterpret_cast<const ENetProtocol*>(at);
        uint8_t kind = c->header.command & ENET_PROTOCOL_COMMAND_MASK;
        if (kind >= ENET_PROTOCOL_COMMAND_COUNT) break;
        size_t size = enet_protocol_command_size(kind);
        if (size == 0 || static_cast<size_t>(end - at) < size) break;
        if (bookkeeping(kind) && c->header.channelID == 0xFF) {
            const uint16_t number = ENET_NET_TO_HOST_16(c->header.reliableSequenceNumber);
            if (!any) first = number;
            any = true;
            low = std::min(low, diff(number, first));
            high = std::max(high, diff(number, first));
        }
        size_t whole = size + packet_bytes(c, kind);
        if (static_cast<size_t>(end - at) < whole) break;
        at += whole;
    }
    return high - low;
}

// Whether o was sent at `echo` (the low 16 bits of a time): 1 it was, 0 it
// was not, -1 not known (a sending went unnoted, or is older than those kept,
// at `sent`). The answer to a connect request was noted as the host sent it.
int sent_at(const NetGuardPeer* g, const ENetOutgoingCommand* o, uint16_t echo, enet_uint32 sent) {
    const uint8_t kind = o->command.header.command & ENET_PROTOCOL_COMMAND_MASK;
    if (kind == ENET_PROTOCOL_COMMAND_VERIFY_CONNECT) {
        if (o->reliableSequenceNumber != g->answer || g->answer_count <= 0) return -1;
        for (int i = 0; i < std::min(g->answer_count, 8); i++)
            if (g->answer_sent[i] == echo) return 1;
        return g->answer_count > 8 ? -1 : 0;
    }
    const size_t at = sent_times_at(kind);
    if (at == 0) return -1;
    const SentTimes t = sent_times(o, at);
    if (!t.whole || t.attempts != o->sendAttempts || t.count != o->sendAttempts ||
        t.times[(t.count - 1) % NET_GUARD_SENT_TIMES] != static_cast<uint16_t>(o->sentTime & 0xFFFF))
        return -1;
    const int kept = std::min<int>(t.count, NET_GUARD_SENT_TIMES);
    for (int i = 0; i < kept; i++)
        if (t.times[i] == echo) return 1;
    if (t.count <= NET_GUARD_SENT_TIMES) return 0;
    // Older sendings went: one before the oldest kept may be one of them.
    const uint16_t oldest = t.times[t.count % NET_GUARD_SENT_TIMES];
    return diff(echo, oldest) < 0 && ENET_TIME_LESS(sent, o->sentTime) ? -1 : 0;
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
    size_t cursor = 0;  // the peer that sent last
};

// ENet hands the compressor each datagram's commands, one to a buffer with
// each packet's data in the buffer after its command, at the time it is sent.
size_t ENET_CALLBACK log_compress(void* context, const ENetBuffer* in, size_t count, size_t limit, enet_uint8* out,
                                  size_t out_limit) {
    auto* log = static_cast<AnswerLog*>(context);
    note_sendings(log->host, in, count, &log->cursor);
    for (size_t i = 0; i < count && log->on_answer; i++) {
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

namespace {

// ---- the judges: one for each command ENet knows, by what ENet does with it ----

// One datagram as its commands are judged, in the order ENet reads them.
struct Look {
    Look(ENetHost* h, ENetPeer* peer, NetGuardPeer* guard, bool host_end, const NetGuardPackets* look)
        : host(h), e(peer), g(guard), hosting(host_end), packets(look), state(peer->state), mark(guard->high),
          kept(guard->kept),
          held(guard->held), held_bytes(guard->held_bytes), headless_bytes(guard->headless_bytes),
          hold_most(host_end ? NET_GUARD_HOLD_HOST : NET_GUARD_HOLD_CLIENT),
          hold_bytes_most(host_end ? NET_GUARD_HOLD_BYTES_HOST : NET_GUARD_HOLD_BYTES_CLIENT),
          headless_bytes_most(host_end ? NET_GUARD_HEADLESS_BYTES_HOST : NET_GUARD_HEADLESS_BYTES_CLIENT) {}
    ENetHost* host;
    ENetPeer* e;
    NetGuardPeer* g;
    bool hosting;
    const NetGuardPackets* packets;
    // e's state as ENet will have it when it reads the command judged: an
    // answer to a connect request, or the acknowledgement that ends a
    // handshake, moves it mid-datagram.
    ENetPeerState state;
    // The other end's own-channel mark as it stood when the datagram came
    // (moved only by the answer to a connect request, which starts it), and
    // how many numbers up to it bookkeeping commands took (NetGuardPeer).
    uint16_t mark;
    int kept;
    // What bookkeeping commands may still take ahead of the mark, and how
    // far apart the datagram's lie.
    uint32_t own_left = 0;
    int own_span = 0;
    Acks acks;
    int ends = 0, answers = 0;
    struct Took {
        uint16_t number;
        bool bookkeeping;  // else a disconnect
    };
    Took took[ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS];  // own-channel numbers taken
    int took_count = 0;
    // Unfinished packets ENet holds that this datagram pushes out, once it is taken.
    struct Held {
        uint8_t channel;
        uint16_t number;
        bool emptied = false;  // and its number is taken by an empty packet
    };
    Held gone[ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS];
    int gone_count = 0;
    // First fragments taken here: ENet holds their packets when it reads the
    // later fragments that follow them in the datagram.
    struct Start {
        uint8_t channel;
        uint16_t number;
        uint32_t count, total;
    };
    Start starts[ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS];
    int start_count = 0;
    // Channels whose next number a fragment takes here as an empty packet:
    // one a datagram, as the next is judged against the mark it moves.
    uint8_t fills[ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS];
    int fill_count = 0;
    // What ENet holds for e out of order, at most (NetGuardPeer), and the bounds.
    uint32_t held, held_bytes, headless_bytes;
    uint32_t hold_most, hold_bytes_most, headless_bytes_most;
    bool counted = false;  // counted from ENet's queues for this datagram
    // ENet files each packet by walking its queue from the end: what it may
    // still walk for e (NET_GUARD_WALK_PER_MS), the fragments of channels'
    // next packets taken in this datagram, and the unreliable packets held
    // on `unreliable_channel` (counted once, when first needed).
    uint32_t walk_left = 0;
    int next_fragments = 0;
    int unreliable_channel = -1;
    uint32_t unreliable_held = 0;
    NetGuardResult r;

    bool sending() const {
        return state == ENET_PEER_STATE_CONNECTED || state == ENET_PEER_STATE_DISCONNECT_LATER;
    }
};

uint16_t number_of(const ENetProtocol* c) { return ENET_NET_TO_HOST_16(c->header.reliableSequenceNumber); }

// The packet ENet holds out of order on channel c under number n, or null.
// Its queue runs in the order of the numbers from where the channel stands,
// so a number outside its ends is not there, and one inside is looked for
// from the nearer end: a forger who fills the queue far ahead does not make
// every packet of its connection a walk over all of it.
ENetIncomingCommand* held_at(ENetChannel& c, uint16_t n) {
    ENetList* q = &c.incomingReliableCommands;
    if (enet_list_empty(q)) return nullptr;
    auto at = [&c](ENetListIterator it) {
        return static_cast<uint16_t>(reinterpret_cast<ENetIncomingCommand*>(it)->reliableSequenceNumber -
                                     c.incomingReliableSequenceNumber);
    };
    const uint16_t want = static_cast<uint16_t>(n - c.incomingReliableSequenceNumber);
    const uint16_t low = at(enet_list_begin(q)), high = at(enet_list_previous(enet_list_end(q)));
    if (want < low || want > high) return nullptr;
    if (want - low < high - want) {
        for (ENetListIterator it = enet_list_begin(q); it != enet_list_end(q); it = enet_list_next(it)) {
            if (at(it) == want) return reinterpret_cast<ENetIncomingCommand*>(it);
            if (at(it) > want) break;
        }
        return nullptr;
    }
    for (ENetListIterator it = enet_list_previous(enet_list_end(q)); it != enet_list_end(q); it = enet_list_previous(it)) {
        if (at(it) == want) return reinterpret_cast<ENetIncomingCommand*>(it);
        if (at(it) < want) break;
    }
    return nullptr;
}

// Frees a packet ENet holds, as ENet frees what it holds, and gives its
// room back.
void drop_held(ENetPeer* e, ENetIncomingCommand* h) {
    enet_list_remove(&h->incomingCommandList);
    if (h->packet) {
        e->totalWaitingData -= std::min(e->totalWaitingData, h->packet->dataLength);
        if (--h->packet->referenceCount == 0) enet_packet_destroy(h->packet);
    }
    if (h->fragments) enet_free(h->fragments);
    enet_free(h);
}

// The command of an empty reliable packet that keeps a number taken.
constexpr enet_uint8 EMPTY_RELIABLE = static_cast<enet_uint8>(static_cast<int>(ENET_PROTOCOL_COMMAND_SEND_RELIABLE) |
                                                              static_cast<int>(ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE));
// The numbers kept for one packet that goes, at most: a packet of 64 KiB
// split at the smallest MTU has 121 fragments.
constexpr int KEPT_MOST = 128;

// An empty reliable packet filed under number n of channel c, as ENet files
// one that came (and delivered in turn; the game's ends pass over it). It
// keeps a number ENet acknowledged taken when what ENet held under it goes:
// the sender never sends it again, and the channel would wait for it for
// good. Its place is looked for from `at` on (an entry before it, or the
// queue's end for its front), not from the queue's end as ENet looks, past
// thousands at a player. Answers where to look for the next number's place.
ENetListIterator fill_at(ENetPeer* e, uint8_t c, ENetListIterator at, uint16_t n) {
    ENetChannel& ch = e->channels[c];
    ENetList* q = &ch.incomingReliableCommands;
    if (!reliable_new(ch, n)) return at;
    auto place = [&ch](ENetListIterator it) {
        return static_cast<uint16_t>(reinterpret_cast<ENetIncomingCommand*>(it)->reliableSequenceNumber -
                                     ch.incomingReliableSequenceNumber);
    };
    const auto want = static_cast<uint16_t>(n - ch.incomingReliableSequenceNumber);
    for (ENetListIterator next = enet_list_next(at); next != enet_list_end(q) && place(next) <= want; next = enet_list_next(next)) {
        if (place(next) == want) return next;  // taken already
        at = next;
    }
    ENetPacket* packet = enet_packet_create(nullptr, 0, ENET_PACKET_FLAG_RELIABLE);
    auto* f = static_cast<ENetIncomingCommand*>(packet ? enet_malloc(sizeof(ENetIncomingCommand)) : nullptr);
    if (!f) {
        if (packet) enet_packet_destroy(packet);
        return at;
    }
    memset(f, 0, sizeof(*f));
    f->reliableSequenceNumber = n;
    f->command.header.command = EMPTY_RELIABLE;
    f->command.header.channelID = c;
    f->command.header.reliableSequenceNumber = n;  // ENet files a command's number in host order
    f->packet = packet;
    packet->referenceCount = 1;
    enet_list_insert(enet_list_next(at), f);
    if (want != 1) return &f->incomingCommandList;
    enet_peer_dispatch_incoming_reliable_commands(e, &ch, f);
    return enet_list_end(q);  // delivered: what is left starts at the front
}

// Takes the unfinished packet ENet holds under number n off channel c. The
// numbers of the fragments of it that came stay taken (one for each that
// came, so a forger's fragment costs at most the packet of the number it
// names); with `emptied`, n too.
void push_out(ENetPeer* e, uint8_t c, uint16_t n, bool emptied) {
    ENetIncomingCommand* h = held_at(e->channels[c], n);
    if (!h || h->fragmentsRemaining == 0) return;
    uint16_t came[KEPT_MOST];
    int count = 0;
    for (uint32_t i = 1; i < h->fragmentCount && count < KEPT_MOST; i++)
        if (h->fragments && (h->fragments[i / 32] & (1u << (i % 32)))) came[count++] = static_cast<uint16_t>(n + i);
    ENetListIterator at = enet_list_previous(&h->incomingCommandList);
    drop_held(e, h);
    if (emptied) at = fill_at(e, c, at, n);
    for (int i = 0; i < count; i++) at = fill_at(e, c, at, came[i]);
}

// ENet delivers a channel's packets in turn and stops at one under a number
// it has passed: a packet in fragments moves it over every number its
// fragments took, past anything else held under them (which only a forger
// sends, or an empty packet keeping a number). Those are dropped, and what
// waited behind them goes on.
bool clear_passed(ENetPeer* e) {
    bool any = false;
    for (size_t i = 0; i < e->channelCount; i++) {
        ENetChannel& ch = e->channels[i];
        ENetList* q = &ch.incomingReliableCommands;
        bool dropped = false;
        while (!enet_list_empty(q)) {
            auto* h = reinterpret_cast<ENetIncomingCommand*>(enet_list_front(q));
            if (diff(h->reliableSequenceNumber, ch.incomingReliableSequenceNumber) > 0) break;
            drop_held(e, h);
            dropped = true;
        }
        if (dropped) enet_peer_dispatch_incoming_reliable_commands(e, &ch, nullptr);
        any = any || dropped;
    }
    return any;
}

// A packet ENet holds whose first fragment has not come.
bool headless(const ENetIncomingCommand* h) {
    return h->fragmentCount > 0 && h->fragments && !(h->fragments[0] & 1u);
}

// Where e's channels stand: ENet lets go of what it holds out of order only
// as they move (it delivers, or drops unreliable packets left behind).
uint32_t marks_of(const ENetPeer* e) {
    uint32_t m = 0;
    for (size_t i = 0; i < e->channelCount; i++)
        m = m * 0x9E3779B1u + (static_cast<uint32_t>(e->channels[i].incomingReliableSequenceNumber) << 16 |
                               e->channels[i].incomingUnreliableSequenceNumber);
    return m;
}

// What ENet holds for e out of order on its channels. (What it has
// delivered waits only until the loop reads its events, which it does
// before it reads more datagrams.) Counted again only once the channels
// moved or the guard let go of a packet since the last count: until then
// the count, with what was let in since, still holds, and a queue kept full
// is not walked again for every datagram.
void count_held(Look& k) {
    k.counted = true;
    const uint32_t marks = marks_of(k.e);
    if (k.g->counted && k.g->counted_marks == marks) return;
    k.held = k.held_bytes = k.headless_bytes = 0;
    for (size_t i = 0; i < k.e->channelCount; i++) {
        for (const ENetList* q : {&k.e->channels[i].incomingReliableCommands, &k.e->channels[i].incomingUnreliableCommands}) {
            for (ENetListIterator it = enet_list_begin(q); it != enet_list_end(q); it = enet_list_next(it)) {
                const auto* h = reinterpret_cast<const ENetIncomingCommand*>(it);
                uint32_t bytes = h->packet ? static_cast<uint32_t>(h->packet->dataLength) : 0;
                k.held++;
                k.held_bytes += bytes;
                if (headless(h)) k.headless_bytes += bytes;
            }
        }
    }
    k.g->counted = 1;
    k.g->counted_marks = marks;
}

// Room for one more packet of `bytes` that ENet would hold out of order
// (`begun_late`: begun by a later fragment). A peer whose packets come out
// of order beyond any real loss has the rest dropped as the network may
// drop them: a reliable one comes again.
bool room(Look& k, uint32_t bytes, bool begun_late = false) {
    auto fits_in = [&] {
        return k.held < k.hold_most && k.held_bytes + bytes <= k.hold_bytes_most &&
               (!begun_late || k.headless_bytes + bytes <= k.headless_bytes_most);
    };
    if (!fits_in() && !k.counted) count_held(k);
    if (!fits_in()) return false;
    k.held++;
    k.held_bytes += bytes;
    if (begun_late) k.headless_bytes += bytes;
    return true;
}

// The channel's next packet: ENet delivers it at once (or, fragmented, as
// soon as it is whole), so it always has room.
bool next_on(const ENetChannel& c, uint16_t n) { return n == static_cast<uint16_t>(c.incomingReliableSequenceNumber + 1); }

// The packets ENet walks past, from its queue's end, to file reliable
// packet n on channel c, at most: it holds each number once, and no more
// than `held` (what the guard let it hold, and the channel's next packet).
uint32_t walk_to(const ENetChannel& c, uint16_t n, uint32_t held) {
    const ENetList* q = &c.incomingReliableCommands;
    if (enet_list_empty(q)) return 0;
    const auto* last = reinterpret_cast<const ENetIncomingCommand*>(enet_list_back(q));
    const uint16_t top = static_cast<uint16_t>(last->reliableSequenceNumber - c.incomingReliableSequenceNumber);
    const uint16_t want = static_cast<uint16_t>(n - c.incomingReliableSequenceNumber);
    return want >= top ? 0 : std::min<uint32_t>(top - want, held + 1);
}

// Takes a walk of `steps` packets out of what e may make ENet walk; false
// when that is not enough. A packet filed at the end of the queue costs
// nothing.
bool walk(Look& k, uint32_t steps) {
    if (steps > k.walk_left) return false;
    k.walk_left -= steps;
    return true;
}

// The walk ENet makes for a fragment of the packet numbered `start`: the
// channel's next packet takes the first two of a datagram for nothing (a
// datagram of a real peer carries one, or the end of one packet and the
// start of the next); any other is walked as far as its packet lies from
// the end of the queue.
bool fragment_walk(Look& k, const ENetChannel& c, uint16_t start) {
    if (next_on(c, start) && k.next_fragments < 2) {
        k.next_fragments++;
        return true;
    }
    return walk(k, walk_to(c, start, k.held));
}

// The walk ENet makes for an unreliable packet: from the end of its queue
// to where the packet goes, which for one that follows the packet delivered
// last is past every packet it holds.
bool unreliable_walk(Look& k, uint8_t channel, uint16_t reliable, uint16_t number) {
    const ENetChannel& c = k.e->channels[channel];
    const ENetList* q = &c.incomingUnreliableCommands;
    if (enet_list_empty(q)) return true;
    const auto* last = reinterpret_cast<const ENetIncomingCommand*>(enet_list_back(q));
    const uint16_t at = static_cast<uint16_t>(reliable - c.incomingReliableSequenceNumber);
    const uint16_t last_at = static_cast<uint16_t>(last->reliableSequenceNumber - c.incomingReliableSequenceNumber);
    if (at > last_at || (at == last_at && at > 0 && number > last->unreliableSequenceNumber)) return true;
    if (k.unreliable_channel != channel) {
        k.unreliable_channel = channel;
        k.unreliable_held = 0;
        for (ENetListIterator it = enet_list_begin(q); it != enet_list_end(q); it = enet_list_next(it)) k.unreliable_held++;
    }
    return walk(k, k.unreliable_held);
}

// The owner's look at a packet (whole, or its first fragment).
bool fits(const Look& k, const enet_uint8* data, size_t bytes) {
    return !k.packets || !k.packets->fits || k.packets->fits(k.packets->owner, k.e, data, bytes);
}

Verdict bad_packet(Look& k) {
    k.r.bad_packet = true;
    return Verdict::forged;
}

// A bookkeeping command of the other end's own channel: it changes only
// what ENet notes of the other end. Taken just ahead of the mark at a real
// peer's pace, acknowledged again behind it; one a little further on, or
// past that pace, is taken out and comes again in turn.
Verdict own(Look& k, uint16_t seq) {
    if (!k.sending()) return Verdict::stop;
    const int d = diff(seq, k.mark);
    if (d > NET_GUARD_OWN_FAR) return Verdict::forged;
    if (d <= 0) return d > -NET_GUARD_OWN_BEHIND ? Verdict::quiet : Verdict::out;
    if (d > NET_GUARD_OWN_AHEAD || k.own_span > NET_GUARD_OWN_SPAN) return Verdict::out;
    if (k.mark == k.g->high && (k.g->ahead & (1u << (d - 1)))) return Verdict::quiet;  // taken already, out of turn
    for (int i = 0; i < k.took_count; i++)
        if (k.took[i].number == seq) return Verdict::quiet;
    if (k.own_left == 0) return Verdict::out;
    k.own_left--;
    k.took[k.took_count++] = Look::Took{seq, true};
    return Verdict::keep;
}

// An acknowledgement of a connection past its handshake. It counts only when
// it names a command out with a time that command was sent (each sending is
// noted as it goes). One of a command already acknowledged, or given out
// long ago, is what a real peer sends on a slow or lossy line: taken out
// alone. ENet acknowledges every copy of a command it reads, each with that
// copy's time, so a peer that was busy while a command was resent names it
// once for each sending it read (and twice with one time when the network
// doubled a copy). The other end's ENet acknowledges a bookkeeping command
// it took in our name with whatever time its datagram carried: one just
// ahead of our own numbers, or one of ours out with another time, is taken
// out alone too (a ping's acknowledgement changes nothing). Any other (a
// command never given out, a time still to come or one the command was never
// sent at, or more times of one command than it was sent) is forged.
Verdict acknowledgement(Look& k, uint16_t echo) {
    const ENetHost* host = k.host;
    const ENetPeer* e = k.e;
    Acks* acks = &k.acks;
    enet_uint32 sent = echoed_time(host, echo);
    if (ENET_TIME_LESS(host->serviceTime, sent) || acks->next >= acks->count) return Verdict::forged;
    const int at = acks->next++;
    const Acks::Ack& a = acks->list[at];
    const ENetOutgoingCommand* o = a.out;
    if (!o) {
        if (numbered(e, a.channel, a.number)) return Verdict::out;
        const int ahead = diff(a.number, e->outgoingReliableSequenceNumber);
        return a.channel == 0xFF && ahead >= 1 && ahead <= NET_GUARD_OWN_AHEAD ? Verdict::out : Verdict::forged;
    }
    // The times of this command named so far, this one included.
    uint32_t times = 0;
    for (int i = 0; i <= at; i++) {
        if (acks->list[i].out != o) continue;
        bool again = false;
        for (int j = 0; j < i && !again; j++) again = acks->list[j].out == o && acks->list[j].echo == acks->list[i].echo;
        times += again ? 0 : 1;
    }
    const uint8_t kind = o->command.header.command & ENET_PROTOCOL_COMMAND_MASK;
    // (The host sent its answer to a connect request before the connection
    // had a slot, as often as the guard noted: ENet holds it as sent once.)
    uint32_t sendings = o->sendAttempts;
    if (kind == ENET_PROTOCOL_COMMAND_VERIFY_CONNECT && o->reliableSequenceNumber == k.g->answer)
        sendings = std::max<uint32_t>(sendings, static_cast<uint32_t>(std::max(k.g->answer_count, 0)));
    if (times > sendings) return Verdict::forged;
    if ((o->sentTime & 0xFFFFu) == echo) return Verdict::keep;
    switch (sent_at(k.g, o, echo, sent)) {
    case 1:
        return Verdict::keep;
    case -1:
        if (o->sendAttempts > 1 && ENET_TIME_LESS(sent, o->sentTime)) {
            // A peer that acknowledged a disconnect is gone, and never
            // acknowledges the resends that crossed its acknowledgement.
            return kind == ENET_PROTOCOL_COMMAND_DISCONNECT ? Verdict::keep : Verdict::out;
        }
        break;
    default:
        break;
    }
    return a.channel == 0xFF && bookkeeping(kind) ? Verdict::out : Verdict::forged;
}

Verdict judge_acknowledge(Look& k, ENetProtocol* c, const enet_uint8*, size_t) {
    uint16_t echo = ENET_NET_TO_HOST_16(c->acknowledge.receivedSentTime);
    if (k.hosting && k.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) {
        // Connecting ends with the acknowledgement of the host's answer,
        // which only a peer that received it can echo: its number and one
        // of the times it went out. It is the handshake's only try.
        k.acks.next++;
        const NetGuardPeer* g = k.g;
        bool seen = false;
        for (int i = 0; i < std::min(g->answer_count, 8); i++) seen = seen || g->answer_sent[i] == echo;
        if (seen && c->header.channelID == 0xFF &&
            ENET_NET_TO_HOST_16(c->acknowledge.receivedReliableSequenceNumber) == g->answer) {
            k.state = ENET_PEER_STATE_CONNECTED;
            return Verdict::keep;
        }
        k.r.wrong_echo = true;
        return Verdict::forged;
    }
    if (k.state == ENET_PEER_STATE_CONNECTING) {
        k.acks.next++;
        return Verdict::out;  // a host answers a connect request, it does not acknowledge it
    }
    return acknowledgement(k, echo);
}

Verdict judge_connect(Look&, ENetProtocol*, const enet_uint8*, size_t) {
    return Verdict::stop;  // never from a connection
}

// Only the answer to this client's own request; once more after it (a
// resend, when our acknowledgement was lost: ENet only acknowledges it
// again, which the host waits for).
Verdict judge_verify_connect(Look& k, ENetProtocol* c, const enet_uint8*, size_t) {
    if (k.hosting || c->verifyConnect.connectID != k.e->connectID || ++k.answers > 1) return Verdict::forged;
    if (k.state == ENET_PEER_STATE_CONNECTING) {
        k.state = ENET_PEER_STATE_CONNECTED;
        k.mark = number_of(c);
        k.kept = 0;
        k.r.answered = true;
        return Verdict::keep;
    }
    return k.g->answer == number_of(c) ? Verdict::quiet : Verdict::forged;
}

// A peer that leaves numbers its disconnect just after its own commands
// outstanding; nothing else ends a connection. The window is as wide as
// ever, but reaches back over the numbers bookkeeping commands took last
// (NET_GUARD_END_BEHIND): a forger's ping that took the leaving peer's next
// number does not make its leave miss.
Verdict judge_disconnect(Look& k, ENetProtocol* c, const enet_uint8*, size_t) {
    if (++k.ends > 1) return Verdict::forged;  // a peer sends one at a time
    // The host turned a connect request away, or gave it up: no numbers of
    // its are known yet.
    if (k.state == ENET_PEER_STATE_CONNECTING) return Verdict::keep;
    uint16_t seq = number_of(c);
    const int d = diff(seq, k.mark);
    const int behind = std::min<int>(k.kept, NET_GUARD_END_BEHIND);
    if (d >= 1 - behind && d <= NET_GUARD_END_AHEAD - behind) {
        k.took[k.took_count++] = Look::Took{seq, false};
        return Verdict::keep;
    }
    // A resend of the one taken.
    if (d <= 0 && d >= -NET_GUARD_END_BEHIND && k.e->state == ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT) return Verdict::quiet;
    return d > NET_GUARD_OWN_FAR ? Verdict::forged : Verdict::out;
}

Verdict judge_ping(Look& k, ENetProtocol* c, const enet_uint8*, size_t) { return own(k, number_of(c)); }

// ENet applies a peer's bandwidth whatever the command's number: one is
// acknowledged as it comes, but says only what ENet has already (the game's
// ends set no limit).
Verdict judge_bandwidth_limit(Look& k, ENetProtocol* c, const enet_uint8*, size_t) {
    Verdict v = own(k, number_of(c));
    if (v == Verdict::keep || v == Verdict::quiet) {
        c->bandwidthLimit.incomingBandwidth = ENET_HOST_TO_NET_32(k.e->incomingBandwidth);
        c->bandwidthLimit.outgoingBandwidth = ENET_HOST_TO_NET_32(k.e->outgoingBandwidth);
    }
    return v;
}

// The same for the throttle: a player takes the host's own, and nothing
// else moves it at either end.
Verdict judge_throttle_configure(Look& k, ENetProtocol* c, const enet_uint8*, size_t) {
    Verdict v = own(k, number_of(c));
    if (v != Verdict::keep && v != Verdict::quiet) return v;
    ENetProtocolThrottleConfigure& t = c->throttleConfigure;
    bool hosts = ENET_NET_TO_HOST_32(t.packetThrottleInterval) == NET_GUARD_THROTTLE_INTERVAL &&
                 t.packetThrottleAcceleration == 0 && t.packetThrottleDeceleration == 0;
    if (k.hosting || !hosts) {
        t.packetThrottleInterval = ENET_HOST_TO_NET_32(k.e->packetThrottleInterval);
        t.packetThrottleAcceleration = ENET_HOST_TO_NET_32(k.e->packetThrottleAcceleration);
        t.packetThrottleDeceleration = ENET_HOST_TO_NET_32(k.e->packetThrottleDeceleration);
    }
    return v;
}

// ENet's own window orders reliable packets; one it has already is only
// acknowledged again. One that would take the number of an unfinished
// packet ENet holds pushes that out: a sender numbers a whole packet and a
// fragmented one apart, so one of the two is a forger's, and the unfinished
// one would hold its channel for good.
Verdict judge_send_reliable(Look& k, ENetProtocol* c, const enet_uint8* data, size_t bytes) {
    ENetChannel& ch = k.e->channels[c->header.channelID];
    uint16_t seq = number_of(c);
    if (!reliable_new(ch, seq)) return Verdict::quiet;
    if (!fits(k, data, bytes)) return bad_packet(k);
    // ENet walks its queue from the end to this number, and so may the look
    // for a packet it holds there.
    const bool next = next_on(ch, seq);
    if (!next && !walk(k, walk_to(ch, seq, k.held))) return Verdict::out;
    ENetIncomingCommand* h = held_at(ch, seq);
    if (h && h->fragmentsRemaining > 0) k.gone[k.gone_count++] = Look::Held{c->header.channelID, seq, false};
    else if (h) return Verdict::quiet;  // ENet has the packet: a duplicate
    return next || room(k, static_cast<uint32_t>(bytes)) ? Verdict::keep : Verdict::out;
}

Verdict judge_send_unreliable(Look& k, ENetProtocol* c, const enet_uint8* data, size_t bytes) {
    Verdict v = unreliable(k.e->channels[c->header.channelID], number_of(c),
                           ENET_NET_TO_HOST_16(c->sendUnreliable.unreliableSequenceNumber));
    if (v != Verdict::keep) return v;
    if (!fits(k, data, bytes)) return bad_packet(k);
    // One that follows the reliable packet delivered last goes out at once.
    const ENetChannel& ch = k.e->channels[c->header.channelID];
    if (!unreliable_walk(k, c->header.channelID, number_of(c), ENET_NET_TO_HOST_16(c->sendUnreliable.unreliableSequenceNumber)))
        return Verdict::out;
    return number_of(c) == ch.incomingReliableSequenceNumber || room(k, static_cast<uint32_t>(bytes)) ? Verdict::keep
                                                                                                     : Verdict::out;
}

// The fewest bytes ENet puts in a fragment that is not a packet's last (at
// the smallest MTU, with a checksum): a sender splits a packet into no more
// fragments than this allows.
constexpr uint32_t FRAGMENT_LEAST = ENET_PROTOCOL_MINIMUM_MTU - sizeof(ENetProtocolHeader) -
                                    sizeof(ENetProtocolSendFragment) - sizeof(enet_uint32);

// A fragment of a packet whose number ENet has passed. Of a packet delivered
// whole it is a resend, which ENet only acknowledges again. But when ENet
// took something else under the packet's number (a forger's packet, or an
// empty one when two packets claimed it), the sender's fragments keep coming
// until they are acknowledged, and ENet would never take their numbers: each
// is taken in turn as an empty packet, so the channel goes on past them.
// Where every packet must pass the owner's look nothing else is ever taken
// under a packet's number, and such a fragment is a forger's.
Verdict passed_start(Look& k, uint8_t channel, ENetChannel& ch, uint16_t seq, uint16_t start) {
    const int from = diff(start, ch.incomingReliableSequenceNumber), own = diff(seq, ch.incomingReliableSequenceNumber);
    if (from > 0) return Verdict::quiet;  // beyond ENet's window: only acknowledged
    const bool strict = k.packets && k.packets->first_fragment_first;
    if (own <= 0) {
        // Under the mark ENet only acknowledges it, but at the mark itself
        // it would stop reading the datagram.
        if (from < 0) return Verdict::quiet;
        return strict ? Verdict::out : Verdict::fill;
    }
    if (strict || own > 1) return Verdict::out;  // comes again, in turn
    for (int i = 0; i < k.fill_count; i++)
        if (k.fills[i] == channel) return Verdict::out;
    k.fills[k.fill_count++] = channel;
    // An unfinished packet ENet holds under that number goes (it would turn
    // the empty one away and hold the channel).
    const ENetIncomingCommand* h = held_at(ch, seq);
    if (h && h->fragmentsRemaining > 0) k.gone[k.gone_count++] = Look::Held{channel, seq, false};
    return Verdict::fill;
}

// A fragment of a reliable packet. ENet files the packet under the number
// of whichever fragment comes first, and then turns away every other packet
// of that number; it stops reading a datagram at a fragment whose packet it
// holds in another shape. A sender numbers its packets apart, so where two
// claim one number, one is a forger's: a packet ENet holds unfinished gives
// way to a whole packet of its number (judge_send_reliable), and one begun
// by a later fragment to a first fragment of another shape; two that each
// have a first fragment both go, and the number is taken by an empty packet
// (the one ENet holds was acknowledged, and the other comes again). Where
// every packet must pass the owner's look, only the first fragment (which
// the look sees) begins a packet, and a real fragment that comes before its
// first one comes again.
Verdict judge_send_fragment(Look& k, ENetProtocol* c, const enet_uint8* data, size_t bytes) {
    const ENetProtocolSendFragment& f = c->sendFragment;
    const uint16_t seq = number_of(c), start = ENET_NET_TO_HOST_16(f.startSequenceNumber);
    const uint32_t count = ENET_NET_TO_HOST_32(f.fragmentCount), number = ENET_NET_TO_HOST_32(f.fragmentNumber);
    const uint32_t total = ENET_NET_TO_HOST_32(f.totalLength), offset = ENET_NET_TO_HOST_32(f.fragmentOffset);
    // What ENet turns away stops its reading.
    if (count > ENET_PROTOCOL_MAXIMUM_FRAGMENT_COUNT || number >= count || total > k.host->maximumPacketSize ||
        offset >= total || bytes > total - offset)
        return Verdict::stop;
    // A sender numbers a packet's fragments in turn from its start, and
    // makes them no smaller than its MTU allows.
    if (seq != static_cast<uint16_t>(start + number) || count > (total + FRAGMENT_LEAST - 1) / FRAGMENT_LEAST)
        return Verdict::forged;
    ENetChannel& ch = k.e->channels[c->header.channelID];
    if (!reliable_new(ch, start)) return passed_start(k, c->header.channelID, ch, seq, start);
    if (!fragment_walk(k, ch, start)) return Verdict::out;
    const ENetIncomingCommand* h = held_at(ch, start);
    const bool same = h && (h->command.header.command & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT &&
                      h->fragmentCount == count && h->packet && h->packet->dataLength == total;
    bool begun = false;  // this datagram begins the packet
    for (int i = 0; i < k.start_count && !begun; i++) {
        const Look::Start& s = k.starts[i];
        begun = s.channel == c->header.channelID && s.number == start;
        if (begun && (s.count != count || s.total != total)) return Verdict::out;
    }
    if (same || begun) {
        if (number > 0 || !same || !headless(h)) return Verdict::keep;
        if (!fits(k, data, bytes)) return bad_packet(k);  // the first fragment of one begun by a later one
        return Verdict::keep;
    }
    if (number > 0) {
        // A later fragment begins the packet: where ENet holds nothing of that number.
        if (h || (k.packets && k.packets->first_fragment_first)) return Verdict::out;
        if (!next_on(ch, start) && !room(k, total, true)) return Verdict::out;
    } else {
        if (!fits(k, data, bytes)) return bad_packet(k);
        if (h) {
            if (h->fragmentsRemaining == 0) return Verdict::out;  // a whole packet of that number is held
            if (!headless(h)) {
                k.gone[k.gone_count++] = Look::Held{c->header.channelID, start, true};
                return Verdict::out;
            }
            k.gone[k.gone_count++] = Look::Held{c->header.channelID, start, false};
        }
        if (!next_on(ch, start) && !room(k, total)) return Verdict::out;
    }
    k.starts[k.start_count++] = Look::Start{c->header.channelID, start, count, total};
    return Verdict::keep;
}

// Unsequenced packets, and unreliable ones sent in fragments: the game's
// ends send neither (a large unreliable packet goes as reliable fragments).
Verdict judge_never(Look&, ENetProtocol*, const enet_uint8*, size_t) { return Verdict::out; }

using Judge = Verdict (*)(Look&, ENetProtocol*, const enet_uint8* data, size_t bytes);

// By ENet's command numbers.
constexpr Judge judges[ENET_PROTOCOL_COMMAND_COUNT] = {
    nullptr,                   // none: ENet stops reading
    judge_acknowledge,         // ENET_PROTOCOL_COMMAND_ACKNOWLEDGE
    judge_connect,             // ENET_PROTOCOL_COMMAND_CONNECT
    judge_verify_connect,      // ENET_PROTOCOL_COMMAND_VERIFY_CONNECT
    judge_disconnect,          // ENET_PROTOCOL_COMMAND_DISCONNECT
    judge_ping,                // ENET_PROTOCOL_COMMAND_PING
    judge_send_reliable,       // ENET_PROTOCOL_COMMAND_SEND_RELIABLE
    judge_send_unreliable,     // ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE
    judge_send_fragment,       // ENET_PROTOCOL_COMMAND_SEND_FRAGMENT
    judge_never,               // ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED
    judge_bandwidth_limit,     // ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT
    judge_throttle_configure,  // ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE
    judge_never,               // ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT
};
static_assert(ENET_PROTOCOL_COMMAND_ACKNOWLEDGE == 1 && ENET_PROTOCOL_COMMAND_SEND_FRAGMENT == 8 &&
                  ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT == 12 && ENET_PROTOCOL_COMMAND_COUNT == 13,
              "the judges follow ENet's command numbers");

}  // namespace

// Checked as ENet reads them, in order, up to the first it would throw away
// with the rest; those kept are moved together over those taken out.
NetGuardResult net_guard_filter(ENetHost* host, ENetPeer* e, NetGuardPeer* g, uint16_t field, bool hosting,
                                const NetGuardPackets* packets) {
    if (host->checksum) {  // not used by this game: left to ENet whole
        NetGuardResult r;
        r.taken = true;
        r.empty = false;
        return r;
    }
    if (!net_guard_decode(host, field)) return NetGuardResult();
    size_t head = header_size(field);
    enet_uint8* const start = host->receivedData + head;
    enet_uint8* at = start;
    enet_uint8* out = start;
    const enet_uint8* end = host->receivedData + host->receivedDataLength;
    if (clear_passed(e)) g->counted = 0;  // let go of: the next count walks again
    Look k(host, e, g, hosting, packets);
    // What e may make ENet walk grows with ENet's clock.
    const uint32_t since = host->serviceTime - g->walk_at;
    k.walk_left = since >= NET_GUARD_WALK_MOST / NET_GUARD_WALK_PER_MS
                      ? NET_GUARD_WALK_MOST
                      : std::min(NET_GUARD_WALK_MOST, g->walk_left + since * NET_GUARD_WALK_PER_MS);
    // And what its bookkeeping commands may take ahead.
    constexpr uint32_t own_every = 1000 / NET_GUARD_OWN_PER_SECOND;
    const uint32_t own_since = host->serviceTime - g->own_at;
    uint32_t own_at = g->own_at;
    if (own_since >= NET_GUARD_OWN_SAVED * own_every) {
        k.own_left = NET_GUARD_OWN_SAVED;
        own_at = host->serviceTime;
    } else {
        k.own_left = std::min(NET_GUARD_OWN_SAVED, g->own_left + own_since / own_every);
        own_at += own_since / own_every * own_every;
        if (k.own_left == NET_GUARD_OWN_SAVED) own_at = host->serviceTime;
    }
    k.acks.gather(start, end);
    k.acks.look_up(e);
    k.own_span = own_span(start, end);
    int commands = 0;
    bool forged = false;
    while (static_cast<size_t>(end - at) >= sizeof(ENetProtocolCommandHeader)) {
        auto* c = reinterpret_cast<ENetProtocol*>(at);
        uint8_t kind = c->header.command & ENET_PROTOCOL_COMMAND_MASK;
        if (kind >= ENET_PROTOCOL_COMMAND_COUNT) break;
        size_t size = enet_protocol_command_size(kind);
        if (size == 0 || static_cast<size_t>(end - at) < size) break;
        size_t data = packet_bytes(c, kind);  // the bytes of a packet that follow the command
        // What ENet turns away stops its reading of the datagram.
        if (carries_packet(kind) && (!k.sending() || c->header.channelID >= e->channelCount ||
                                     data > host->maximumPacketSize || static_cast<size_t>(end - at) - size < data))
            break;
        // ENet never puts more commands than this into one datagram, and a
        // real peer's datagram that asks for an acknowledgement always says
        // when it was sent (ENet would act on the command and then stop,
        // unable to acknowledge it).
        if (++commands > ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS ||
            ((c->header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) && !(field & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME))) {
            forged = true;
            break;
        }
        Verdict v = judges[kind](k, c, at + size, data);
        if (v == Verdict::forged) {
            forged = true;
            break;
        }
        if (v == Verdict::stop) break;
        if ((v == Verdict::keep || v == Verdict::fill) && (kind == ENET_PROTOCOL_COMMAND_ACKNOWLEDGE || carries_packet(kind)))
            k.r.proven = true;
        size_t whole = size + data;
        if (v == Verdict::fill) {
            ENetProtocolSendReliable empty;
            empty.header = c->header;
            empty.header.command = EMPTY_RELIABLE;
            empty.dataLength = 0;
            memcpy(out, &empty, sizeof(empty));  // out is never past at
            out += sizeof(empty);
            k.r.taken = true;
        } else if (v == Verdict::keep || v == Verdict::quiet) {
            if (out != at) memmove(out, at, whole);
            out += whole;
            k.r.taken = k.r.taken || v == Verdict::keep;
        } else {
            k.r.dropped++;
        }
        at += whole;
    }
    NetGuardResult& r = k.r;
    g->walk_left = k.walk_left;
    g->walk_at = host->serviceTime;
    if (forged) {
        host->receivedDataLength = head;  // nothing of it reaches ENet
        r.forged = true;
        r.taken = false;
        r.empty = true;
        r.answered = false;
        r.proven = false;
        return r;
    }
    // What bookkeeping commands took ahead is spent only when they are.
    g->own_left = k.own_left;
    g->own_at = own_at;
    host->receivedDataLength = static_cast<size_t>(out - host->receivedData);
    r.empty = out == start;
    // ENet's queues and the marks move only with a datagram that was taken.
    for (int i = 0; i < k.gone_count; i++) push_out(e, k.gone[i].channel, k.gone[i].number, k.gone[i].emptied);
    if (k.gone_count > 0) g->counted = 0;  // let go of: the next count walks again
    g->held = k.held;
    g->held_bytes = k.held_bytes;
    g->headless_bytes = k.headless_bytes;
    if (r.answered) {
        g->high = k.mark;
        g->kept = 0;
        g->ahead = 0;
        g->answer = k.mark;
    }
    for (int i = 0; i < k.took_count; i++) take_own(g, k.took[i].number, k.took[i].bookkeeping);
    return r;
}
