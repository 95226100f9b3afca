// net_client: the endpoint of a player who joins a match.
//
// Writes client-to-host packets: uid[16] name[16] token[16] type[16] value...
// Reads host-to-client packets:  secret[8] zero[40] type[16] value...
// (64-byte headers, fields at most 15 characters and zero-padded; net_pack.h.)
#include <algorithm>  // min
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/net.h"
#include "net/net_guard.h"
#include "net/net_pack.h"
#include "ruvezor/util/qel_driver.h"  // driver_timer_get_ticks
#include "ruvezor/util/qel_log.h"
#include "ruvezor/util/qel_web.h"  // qel_lookup_name

namespace {

// The token text is key "|" challenge in 255 characters; our hosts send at
// most 10 digits.
constexpr size_t MAX_TOKEN_TEXT = 255;
constexpr size_t MAX_CHALLENGE = 10;

// A host of ours sends the player nothing but its challenge until the
// player answers it. What ENet took on the channel past the challenge before
// its secret was known (in the round trip the challenge takes to come, and
// in the datagrams read with it) was forged, and goes: what waits to be
// handed on and what is held out of order. The channel stands just after
// the challenge again, so the host's own packets of those numbers are taken
// when they come (ENet would throw them away as duplicates).
void forget_taken_before(NetPeer* hp) {
    ENetPeer* e = hp->peer;
    if (!e || e->channelCount < 1) return;
    ENetChannel& ch = e->channels[0];
    auto drop = [e](ENetIncomingCommand* c) {
        enet_list_remove(&c->incomingCommandList);
        if (c->packet) {
            e->totalWaitingData -= std::min(e->totalWaitingData, c->packet->dataLength);
            if (--c->packet->referenceCount == 0) enet_packet_destroy(c->packet);
        }
        if (c->fragments) enet_free(c->fragments);
        enet_free(c);
    };
    // What waits to be handed on follows the challenge in the channel's
    // order: the first reliable packet of it took the number after it.
    uint16_t stands = ch.incomingReliableSequenceNumber;
    bool found = false;
    ENetList* handed = &e->dispatchedCommands;
    for (ENetListIterator it = enet_list_begin(handed); it != enet_list_end(handed);) {
        auto* c = reinterpret_cast<ENetIncomingCommand*>(it);
        it = enet_list_next(it);
        if (c->command.header.channelID != 0) continue;
        if (!found && (c->command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE)) {
            stands = static_cast<uint16_t>(c->reliableSequenceNumber - 1);
            found = true;
        }
        drop(c);
    }
    for (ENetList* held : {&ch.incomingReliableCommands, &ch.incomingUnreliableCommands})
        while (!enet_list_empty(held)) drop(reinterpret_cast<ENetIncomingCommand*>(enet_list_front(held)));
    ch.incomingReliableSequenceNumber = stands;
    ch.incomingUnreliableSequenceNumber = 0;
    // Nor is the host told of them: it never sent them, and would take the
    // datagram that acknowledges them, the player's answer with it, for a
    // forger's.
    ENetList* acks = &e->acknowledgements;
    for (ENetListIterator it = enet_list_begin(acks); it != enet_list_end(acks);) {
        auto* a = reinterpret_cast<ENetAcknowledgement*>(it);
        it = enet_list_next(it);
        if (a->command.header.channelID != 0 ||
            static_cast<int16_t>(static_cast<uint16_t>(a->command.header.reliableSequenceNumber - stands)) <= 0)
            continue;
        enet_list_remove(&a->acknowledgementList);
        enet_free(a);
    }
    // What the guard counted as held is gone.
    hp->guard.held = hp->guard.held_bytes = hp->guard.headless_bytes = 0;
    hp->guard.counted = 0;
}

}  // namespace

bool net_client_notice(const char* type) {
    for (const char* t : {"connect", "disconnect", "error"})
        if (strcmp(type, t) == 0) return true;
    return false;
}

NetClient::Start NetClient::start() {
    if (opened == 1) return Start::ok;
    if (key.size() + 1 + MAX_CHALLENGE > MAX_TOKEN_TEXT)
        qel_log("net: join key of %d characters is too long to answer a challenge\n",
                static_cast<int>(key.size()));
    // A port outside 16 bits would silently join another port.
    if (port < 0 || port > 65535) {
        qel_log("net: port %d is not a port number\n", port);
        return Start::no_host;
    }
    enet_host = enet_host_create(nullptr, 1, NET_CHANNELS, 0, 0);
    if (!enet_host) {
        int why = errno;
        qel_log("An error occurred while trying to create an ENet client host. (2)\n");
        qel_log("net: cannot make a client endpoint: %s\n", why ? strerror(why) : "no reason given");
        return Start::no_host;
    }
    // The range coder, noting when each reliable command goes out.
    if (!net_guard_compress_host(enet_host, nullptr, nullptr)) enet_host_compress_with_range_coder(enet_host);
    enet_host->maximumPacketSize = NET_MAX_PACKET;
    enet_host->maximumWaitingData = NET_CLIENT_WAITING;
    enet_host->intercept = intercept;

    // A name that does not resolve is reported at once, as a lost connection.
    ENetAddress address;
    memset(&address, 0, sizeof(address));
    ENetPeer* peer = nullptr;
    if (enet_address_set_host(&address, qel_lookup_name(host.c_str())) == 0) {
        address.port = static_cast<enet_uint16>(port);
        // The one slot's numbers start at a random point (the host learns
        // it from the request).
        net_guard_start_numbers(&enet_host->peers[0]);
        peer = enet_host_connect(enet_host, &address, NET_CHANNELS, NET_VERSION);
    }
    if (!peer) {
        qel_log("net: cannot connect to %s:%d\n", host.c_str(), port);
        enet_host_destroy(enet_host);
        enet_host = nullptr;
        receive("", "disconnect", "");
        closed = 1;
        outbox.clear();
        return Start::no_peer;
    }
    set_patience(peer);
    // The silence of a host that never answers counts from the call.
    heard_at = driver_timer_get_ticks();
    heard_enet = peer->lastReceiveTime;
    NetPeer* p = new NetPeer();
    p->peer = peer;
    net_guard_follow(peer, &p->guard, heard_at);
    peer->data = p;
    peers.push_back(p);
    opened = 1;
    closed = 0;
    return Start::ok;
}

// Anyone who can forge the host's address can send datagrams in its name to
// a player's port; what the host's end has not reached (a disconnect, a
// packet far off its numbers, an answer to a request never made) is taken out
// before ENet reads it. The connection's own record says how far it got, so
// each endpoint finds its own whatever else the process runs.
int ENET_CALLBACK NetClient::intercept(ENetHost* host, ENetEvent*) {
    if (host->receivedDataLength < sizeof(enet_uint16)) return 0;  // ENet's to throw away
    const auto* h = reinterpret_cast<const ENetProtocolHeader*>(host->receivedData);
    uint16_t field = ENET_NET_TO_HOST_16(h->peerID);
    uint16_t id = field & static_cast<uint16_t>(~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK));
    if (id == ENET_PROTOCOL_MAXIMUM_PEER_ID) return 1;  // a client takes no connections
    if (id >= host->peerCount) return 0;
    ENetPeer* e = &host->peers[id];
    NetPeer* p = static_cast<NetPeer*>(e->data);
    if (!p || !net_guard_header_fits(host, e, field)) return 0;  // closing, or ENet's to throw away
    // Once the host's secret is known, a packet without it never begins in
    // ENet: a later fragment goes into one whose first fragment ENet holds.
    NetGuardPackets look{packet_fits, nullptr, p->secret != 0};
    NetGuardResult r = net_guard_filter(host, e, &p->guard, field, false, &look);
    if (r.answered) net_guard_answered(e);
    if (r.forged) p->forged++;
    return r.empty ? 1 : 0;
}

// Every packet of the host's starts with 48 reserved bytes, never has the
// type of a notice of the player's own end, and its one challenge comes
// first. A host of ours writes its secret of the connection into the first 8
// of every packet, from the challenge on; one that writes none leaves them
// zero, and its packets can be told only by their numbers. Anything else was
// forged in its name, and goes before ENet takes its number (the host's own
// packet of that number would be thrown away).
bool NetClient::packet_fits(void*, const ENetPeer* e, const uint8_t* data, size_t size) {
    NetClientHeader h;
    if (!net_unpack_head(data, size, &h) || h.name[0] || h.token[0] || net_client_notice(h.type)) return false;
    const auto* p = static_cast<const NetPeer*>(e->data);
    if (strcmp(h.type, "challenge") == 0) return p && !p->joined;  // it says the secret
    const uint64_t secret = p ? p->secret : 0;
    return secret ? net_secret_of(h.uid) == secret : !h.uid[0];
}

void NetClient::open() { start(); }

bool NetClient::open_checked() { return start() == Start::ok; }

void NetClient::handle_packet(const ENetPacket* packet) {
    std::string data(reinterpret_cast<const char*>(packet->data), packet->dataLength);
    int cut = 0;
    std::string raw = net_unpack(data, &cut);
    NetHostHeader h;
    if (cut || !net_header_read(raw, &h)) {
        if (malformed_log.allow(driver_timer_get_ticks() / 1000))
            qel_log("net: dropped a malformed packet of %d bytes from the host\n",
                    static_cast<int>(packet->dataLength));
        return;
    }
    std::string value = raw.substr(NET_HEADER_SIZE);
    if (net_client_notice(h.type)) {
        if (malformed_log.allow(driver_timer_get_ticks() / 1000))
            qel_log("net: dropped a packet of type \"%s\", a notice only this end makes, from the host\n", h.type);
        return;
    }
    if (strcmp(h.type, "challenge") == 0) {
        NetPeer* hp = peers.empty() ? nullptr : peers[0];
        if (!hp || hp->joined) return;  // the host sends one
        if (!key.empty()) {
            // The host formats key "|" challenge into 255 characters; a longer
            // challenge cannot come from a host of ours.
            std::string challenge(value.c_str());
            if (key.size() + 1 + challenge.size() > MAX_TOKEN_TEXT) {
                qel_log("net: challenge of %d bytes is too long, ignored\n",
                        static_cast<int>(challenge.size()));
                return;
            }
            hp->token = mk_token2(key.c_str(), challenge.c_str());
        }
        hp->secret = net_secret_of(h.reserved);
        if (hp->secret) forget_taken_before(hp);
        hp->joined = 1;
        receive("", "connect", "");
        send("", "ping", "", 1);
        return;
    }
    receive("", h.type, value);
}

void NetClient::send_outbox() {
    NetPeer* hp = peers.empty() ? nullptr : peers[0];
    if (!hp || !hp->joined) return;  // held until the challenge is answered
    for (const NetMessage& m : outbox) {
        NetClientHeader h;
        net_header_field(h.uid, uid);
        net_header_field(h.name, name);
        net_header_field(h.token, hp->token);
        net_header_field(h.type, m.type);
        std::string raw(reinterpret_cast<const char*>(&h), sizeof(h));
        raw += m.value;
        int cut = 0;
        std::string packed = net_pack(raw, &cut);
        if (cut || raw.size() > static_cast<size_t>(NET_PACK_SIZE)) {
            qel_log("net: message \"%s\" of %d bytes is too long to send, dropped\n",
                    h.type, static_cast<int>(m.value.size()));
            continue;
        }
        send_packet(hp->peer, packed, m.reliable);
    }
    outbox.clear();
}

void NetClient::loop(int timeout_ms) {
    if (opened != 1) return;
    bool ended = false;
    // What the game has read goes; what it has not waits for the next frame.
    if (inbox_cursor > 0 && static_cast<size_t>(inbox_cursor) <= inbox.size()) {
        inbox.erase(inbox.begin(), inbox.begin() + inbox_cursor);
        inbox_cursor = 0;
    }
    size_t taken = 0, waiting = 0;
    for (const NetMessage& m : inbox) waiting += m.value.size();
    auto more = [&] { return taken < max_inbox && inbox.size() < max_inbox && waiting < max_inbox_bytes; };
    bool heard = false;
    service(timeout_ms, [&](const ENetEvent& ev) {
        heard = true;
        switch (ev.type) {
        case ENET_EVENT_TYPE_DISCONNECT:
            if (ev.data != static_cast<enet_uint32>(NET_VERSION) && ev.data != 0) {
                char text[96];
                snprintf(text, sizeof(text), "incompatible server v%d (you have v%d)",
                         static_cast<int>(ev.data), NET_VERSION);
                receive("", "error", text);
            }
            // Data 12 is the host turning the connection away (its join, or
            // a connection it drops), which the player is told apart from a
            // lost line by the notice's value.
            receive("", "disconnect", ev.data == static_cast<enet_uint32>(NET_VERSION) ? "refused" : "");
            ended = true;
            break;
        case ENET_EVENT_TYPE_RECEIVE: {
            size_t had = inbox.size();
            taken++;
            handle_packet(ev.packet);
            for (size_t i = had; i < inbox.size(); i++) waiting += inbox[i].value.size();
            break;
        }
        default:
            break;
        }
    }, more);
    NetPeer* hp = peers.empty() ? nullptr : peers[0];
    if (hp && hp->forged && forged_log.take(driver_timer_get_ticks() / 1000)) {
        qel_log("net: dropped %d forged datagrams in the name of the host\n", hp->forged);
        hp->forged = 0;
    }
    // Silence counts only once everything that came has been read: an inbox
    // at its bound leaves datagrams waiting, and so does a long frame.
    if (!ended && more() && host_gone(heard)) {
        receive("", "disconnect", "");
        ended = true;
    }
    if (!ended) send_outbox();
    enet_host_flush(enet_host);
    if (ended) deinit();
}

bool NetClient::host_gone(bool heard) {
    NetPeer* hp = peers.empty() ? nullptr : peers[0];
    if (!hp || !hp->peer) return false;
    // What the host sent counts, and so do its acknowledgements of ours
    // (ENet's receive time, which only they move): a match with nothing to
    // say is still a live one.
    int32_t now = driver_timer_get_ticks();
    if (heard || hp->peer->lastReceiveTime != heard_enet || now < heard_at) {
        heard_enet = hp->peer->lastReceiveTime;
        heard_at = now;
        listened_at = now;
        silent_ms = 0;
        return false;
    }
    // Only the time this client was listening counts: one that the machine
    // held up for seconds has not heard a host that could not reach it, and
    // must first listen again before it calls a live host gone.
    int32_t since = listened_at > heard_at ? listened_at : heard_at;
    int32_t gap = now - since;
    listened_at = now;
    if (gap > 0) silent_ms += gap < NET_CLIENT_LISTEN_GAP_MS ? gap : NET_CLIENT_LISTEN_GAP_MS;
    if (silent_ms < NET_CLIENT_SILENCE_MS) return false;
    qel_log("net: nothing heard from %s:%d for %d s: the connection is lost\n", host.c_str(), port,
            (now - heard_at) / 1000);
    // Told at once: a disconnect that waited for an answer would hold the
    // frame for a host that will never give one. A host that is only cut off
    // learns of it if the word gets through.
    enet_peer_disconnect_now(hp->peer, 0);
    return true;
}

NetClient::~NetClient() = default;

int NetLocal::is_local() { return 1; }

NetLocal::~NetLocal() = default;
