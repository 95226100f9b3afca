// net_guard: the look both ends of a match take at every datagram before
// ENet reads it (see net_guard.h).
#include "net/net_guard.h"

#include <cstring>
#include <random>

#include <enet/time.h>  // ENET_TIME_LESS, as ENet compares its times
#include <sys/random.h>

namespace {

// ENet's clock starts at the time of day, and the host's answer to a connect
// request carries it: a peer must echo it to finish connecting, and a forger
// who cannot see the answer could otherwise work it out from the clock.
// Started once per process at a random point (before any ENet host exists:
// moving it under a live host would confuse its timers), far enough from the
// end of its 32 bits for weeks of running.
uint32_t random_word() {
    uint32_t r = 0;
    if (getrandom(&r, sizeof(r), GRND_NONBLOCK) == static_cast<ssize_t>(sizeof(r))) return r;
    std::random_device dev;
    return static_cast<uint32_t>(dev());
}
const bool time_started = [] {
    enet_time_set(0x10000000u + random_word() % 0x70000000u);
    return true;
}();

// s comes after mark by 1 to ahead (numbers wrap at 16 bits).
bool ahead_by(uint16_t s, uint16_t mark, uint16_t ahead) {
    uint16_t d = static_cast<uint16_t>(s - mark);
    return d >= 1 && d <= ahead;
}

// s is mark or comes before it by less than behind.
bool behind_by(uint16_t s, uint16_t mark, uint16_t behind) { return static_cast<uint16_t>(mark - s) < behind; }

size_t header_size(uint16_t field) {
    return (field & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader) : sizeof(enet_uint16);
}

// The 32-bit time an acknowledgement's 16-bit echo stands for, as ENet reads it.
enet_uint32 echoed_time(const ENetHost* host, uint16_t echo) {
    enet_uint32 sent = echo | (host->serviceTime & 0xFFFF0000u);
    if ((sent & 0x8000u) > (host->serviceTime & 0x8000u)) sent -= 0x10000u;
    return sent;
}

// An unreliable packet (or fragment of one) on channel c: near what the
// channel has delivered.
bool unreliable_fits(const ENetChannel& c, uint16_t reliable, uint16_t unreliable) {
    if (reliable == c.incomingReliableSequenceNumber)
        return ahead_by(unreliable, c.incomingUnreliableSequenceNumber, NET_GUARD_UNRELIABLE_SPAN);
    return ahead_by(reliable, c.incomingReliableSequenceNumber, NET_GUARD_UNRELIABLE_AHEAD) && unreliable >= 1 &&
           unreliable <= NET_GUARD_UNRELIABLE_SPAN;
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
    g->high = 1;
    g->since = now;
}

void net_guard_note_verify(const ENetPeer* e, NetGuardPeer* g) {
    for (const ENetList* list : {&e->sentReliableCommands, &e->outgoingCommands}) {
        for (ENetListIterator it = enet_list_begin(list); it != enet_list_end(list); it = enet_list_next(it)) {
            const auto* c = reinterpret_cast<const ENetOutgoingCommand*>(it);
            if ((c->command.header.command & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_VERIFY_CONNECT ||
                c->sendAttempts < 1)
                continue;
            uint16_t sent = static_cast<uint16_t>(c->sentTime & 0xFFFF);
            int n = g->verify_count < 8 ? g->verify_count : 8;
            for (int i = 0; i < n; i++)
                if (g->verify_sent[i] == sent) return;
            g->verify_sent[g->verify_count % 8] = sent;
            g->verify_count++;
            return;
        }
    }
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

// Checked as ENet reads them, in order, up to the first it would throw away
// with the rest; those kept are moved together over those taken out.
NetGuardResult net_guard_filter(ENetHost* host, const ENetPeer* e, NetGuardPeer* g, uint16_t field, bool hosting) {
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
    // On a host, a peer still in its handshake ends it with the first of its
    // commands; ENet takes what follows as from a connected peer.
    bool handshake = hosting && e->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT;
    while (static_cast<size_t>(end - at) >= sizeof(ENetProtocolCommandHeader)) {
        const auto* c = reinterpret_cast<const ENetProtocol*>(at);
        uint8_t kind = c->header.command & ENET_PROTOCOL_COMMAND_MASK;
        if (kind >= ENET_PROTOCOL_COMMAND_COUNT) break;
        size_t size = enet_protocol_command_size(kind);
        if (size == 0 || static_cast<size_t>(end - at) < size) break;
        size_t data = 0;  // the bytes of a packet that follow the command
        bool sends = false;
        switch (kind) {
        case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
            data = ENET_NET_TO_HOST_16(c->sendReliable.dataLength);
            sends = true;
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
            data = ENET_NET_TO_HOST_16(c->sendUnreliable.dataLength);
            sends = true;
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
            data = ENET_NET_TO_HOST_16(c->sendUnsequenced.dataLength);
            sends = true;
            break;
        case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
            data = ENET_NET_TO_HOST_16(c->sendFragment.dataLength);
            sends = true;
            break;
        default:
            break;
        }
        // What ENet turns away stops its reading of the datagram.
        if (sends && (!sending || c->header.channelID >= e->channelCount || data > host->maximumPacketSize ||
                      static_cast<size_t>(end - at) - size < data))
            break;
        uint16_t seq = ENET_NET_TO_HOST_16(c->header.reliableSequenceNumber);
        bool keep = false, acts = false, stop = false;
        switch (kind) {
        case ENET_PROTOCOL_COMMAND_ACKNOWLEDGE: {
            uint16_t echo = ENET_NET_TO_HOST_16(c->acknowledge.receivedSentTime);
            if (handshake) {
                // Connecting ends with the acknowledgement of the host's
                // answer, which only a peer that received it can echo.
                bool seen = false;
                int n = g->verify_count < 8 ? g->verify_count : 8;
                for (int i = 0; i < n; i++) seen = seen || g->verify_sent[i] == echo;
                keep = acts = seen && c->header.channelID == 0xFF &&
                              ENET_NET_TO_HOST_16(c->acknowledge.receivedReliableSequenceNumber) == 1;
                if (keep) {
                    handshake = false;
                    sending = true;
                }
            } else if (connecting) {
                keep = false;  // a host answers a connect request, it does not acknowledge it
            } else {
                keep = true;
                // One that acknowledges a time still to come does nothing.
                acts = !ENET_TIME_LESS(host->serviceTime, echoed_time(host, echo));
            }
            break;
        }
        case ENET_PROTOCOL_COMMAND_CONNECT:
            stop = true;  // never from a connection
            break;
        case ENET_PROTOCOL_COMMAND_VERIFY_CONNECT:
            // Only the answer to this client's own request, once.
            keep = acts = connecting && c->verifyConnect.connectID == e->connectID && seq == 1;
            if (keep) {
                connecting = false;
                sending = true;
                g->high = 1;
            }
            break;
        case ENET_PROTOCOL_COMMAND_DISCONNECT:
            keep = g->known && !connecting && ahead_by(seq, g->high, NET_GUARD_END_AHEAD);
            acts = keep && e->state != ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT;
            if (keep) g->high = seq;
            break;
        case ENET_PROTOCOL_COMMAND_PING:
        case ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT:
        case ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE:
            if (!sending) {
                stop = true;
                break;
            }
            if (ahead_by(seq, g->high, NET_GUARD_OWN_AHEAD)) {
                g->high = seq;
                keep = true;
            } else {
                keep = behind_by(seq, g->high, NET_GUARD_OWN_BEHIND);
            }
            acts = keep;
            break;
        case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
        case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
            keep = acts = true;  // ENet's own window orders them
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
            keep = acts = unreliable_fits(e->channels[c->header.channelID], seq,
                                          ENET_NET_TO_HOST_16(c->sendUnreliable.unreliableSequenceNumber));
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
            keep = acts = unreliable_fits(e->channels[c->header.channelID], seq,
                                          ENET_NET_TO_HOST_16(c->sendFragment.startSequenceNumber));
            break;
        default:  // unsequenced packets: the game never sends them
            break;
        }
        if (stop) break;
        size_t whole = size + data;
        if (keep) {
            if (out != at) memmove(out, at, whole);
            out += whole;
            r.taken = r.taken || acts;
        } else {
            r.dropped++;
        }
        at += whole;
    }
    host->receivedDataLength = static_cast<size_t>(out - host->receivedData);
    r.empty = out == start;
    return r;
}
