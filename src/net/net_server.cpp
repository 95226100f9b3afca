// net_server: the host endpoint, its join challenge and the join tokens.
//
// Reads client-to-host packets: uid[16] name[16] token[16] type[16] value...
// Writes host-to-client packets: secret[8] zero[40] type[16] value...
// (net_build_secret_into)
// (64-byte headers, fields at most 15 characters and zero-padded; net_pack.h.)
#include <algorithm>  // max, find_if, remove_if, sort, unique
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>        // waiting on ENet's socket and the requests' at once
#include <sys/socket.h>  // SO_RCVBUFFORCE
#if defined(__GLIBC__)
#include <malloc.h>  // malloc_trim: a dropped backlog goes back to the system
#endif

#include <enet/time.h>  // ENET_TIME_DIFFERENCE, as ENet compares its times

#include "net/net.h"
#include "net/net_guard.h"
#include "net/net_pack.h"
#include "ruvezor/util/qel_driver.h"  // driver_timer_get_ticks
#include "ruvezor/util/qel_log.h"
#include "ruvezor/util/qel_md5.h"

namespace {

// key "|" uid(15) "|" name(15) must fit the 255 characters of the token text.
constexpr size_t MAX_KEY = 223;

char token_buf[256];

const char* _net_ip(const ENetAddress& a) {
    static char text[64];
    if (enet_address_get_host_ip(&a, text, sizeof(text)) < 0) snprintf(text, sizeof(text), "?");
    return text;
}

// Reliable sequence number s comes at or before mark (numbers wrap at 16 bits).
bool _net_seq_upto(uint16_t s, uint16_t mark) { return static_cast<uint16_t>(mark - s) < 0x8000u; }

// Types of the notices the endpoint itself puts into its inbox (here and on
// a client): a peer that sends one would speak for the endpoint.
bool _net_notice(const char* type) {
    for (const char* t : {"join", "rejoin", "leave", "connect", "disconnect", "error"})
        if (strcmp(type, t) == 0) return true;
    return false;
}

// Counts `add` more in the window of window_ms that began at *at (a new one
// once it is over, or when the timer went back); true past `most`.
bool _net_over(int32_t now, int32_t window_ms, int32_t most, int32_t* at, int32_t* count, int32_t add = 1) {
    if (*count == 0 || now - *at >= window_ms || now < *at) {
        *at = now;
        *count = 0;
    }
    *count += add;
    return *count > most;
}

// The host whose loop is servicing ENet, for ENet's look at each datagram.
NetServer* serving = nullptr;

// First 15 lowercase hex digits of MD5 of the text, into token_buf.
const char* md5_15(const char* text) {
    snprintf(token_buf, 16, "%s", md5_hex(text, strlen(text)).c_str());
    return token_buf;
}

}  // namespace

const char* mk_token2(const char* a, const char* b) {
    char text[256];
    snprintf(text, sizeof(text), "%s|%s", a ? a : "", b ? b : "");
    return md5_15(text);
}

const char* mk_token3(const char* a, const char* b, const char* c) {
    char first[16];
    snprintf(first, sizeof(first), "%s", mk_token2(a, b));
    return mk_token2(first, c);
}

int _count_uid(NetServer* server, const std::string& uid) {
    int n = 0;
    for (const NetPeer* p : server->peers)
        if (p->uid == uid) n++;
    return n;
}

bool NetServer::open_checked() {
    if (opened == 1) return true;
    // Said once here rather than on every refused join.
    if (key.size() > MAX_KEY)
        qel_log("net: join key of %d characters is longer than %d: every join will be refused\n",
                static_cast<int>(key.size()), static_cast<int>(MAX_KEY));
    // A port outside 16 bits would silently host on another port.
    if (port < 0 || port > 65535) {
        qel_log("net: port %d is not a port number\n", port);
        qel_log("An error occurred while trying to create an ENet server host. (1)\n");
        return false;
    }
    ENetAddress address;
    memset(&address, 0, sizeof(address));
    address.host = ENET_HOST_ANY;
    address.port = static_cast<enet_uint16>(port);
    errno = 0;
    enet_host = enet_host_create(&address, NET_MAX_CONNECTIONS + NET_HOST_SPARE_SLOTS, NET_CHANNELS, 0, 0);
    if (!enet_host) {
        int why = errno;
        qel_log("An error occurred while trying to create an ENet server host. (1)\n");
        qel_log("net: cannot host on port %d: %s\n", port, why ? strerror(why) : "no reason given");
        return false;
    }
    // The range coder, noting when each answer to a connect request goes
    // out; another for the answers the host sends itself; and the room for
    // the handshakes under way.
    if (answer_coder) enet_range_coder_destroy(answer_coder);
    answer_coder = enet_range_coder_create();
    if (io) net_handshake_close_socket(io.get());
    if (!io) io.reset(new (std::nothrow) NetHandshakeIO());
    if (!answer_coder || !io || !net_guard_compress_host(enet_host, note_answer, this) ||
        !handshakes.open(max_half_open)) {
        enet_host_destroy(enet_host);
        enet_host = nullptr;
        qel_log("An error occurred while trying to create an ENet server host. (1)\n");
        qel_log("net: out of memory for the host's compressor\n");
        return false;
    }
    grow_socket_buffer();
    net_handshake_open_socket(enet_host, io.get(), NET_HOST_SOCKET_BUFFER);
    enet_host->maximumPacketSize = NET_MAX_PACKET;
    enet_host->maximumWaitingData = NET_HOST_WAITING;
    enet_host->intercept = intercept;
    guards.assign(enet_host->peerCount, NetGuardPeer());
    told_of.assign(enet_host->peerCount, 0);
    moved.clear();
    to_tell.clear();
    free_hint = 0;
    opened = 1;
    return true;
}

// A burst of datagrams (a flood of connect requests comes in bursts) waits
// in the socket between two reads; past its buffer the kernel drops what
// comes next, the players' datagrams with the flood's. Linux caps what a
// process may ask for at net.core.rmem_max unless it may raise it.
void NetServer::grow_socket_buffer() {
    int want = NET_HOST_SOCKET_BUFFER;
    int fd = static_cast<int>(enet_host->socket);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof(want)) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof(want));
    int got = 0;
    socklen_t size = sizeof(got);
    // The kernel reports twice what it grants, for its own bookkeeping.
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &size) == 0 && got / 2 < want)
        qel_log("net: the host's socket holds %d KiB of datagrams between two reads (%d KiB asked; "
                "net.core.rmem_max caps it)\n",
                got / 2 / 1024, want / 1024);
}

// How often (in host loops) a connection's resend in flight is looked for:
// the walk over its output that tells costs as much as the output is long.
constexpr uint32_t RESEND_LOOK_LOOPS = 8;

size_t NetServer::backlog(const NetPeer* p, bool* resend_pending) {
    bool pending = false;
    size_t bytes = 0;
    const ENetPeer* e = p->peer;
    if (e) {
        // Queued, and sent but not acknowledged; what has gone is freed.
        for (const ENetList* list : {&e->outgoingCommands, &e->sentReliableCommands}) {
            for (ENetListIterator it = enet_list_begin(list); it != enet_list_end(list);
                 it = enet_list_next(it)) {
                const ENetOutgoingCommand* c = reinterpret_cast<const ENetOutgoingCommand*>(it);
                bytes += sizeof(ENetOutgoingCommand) + c->fragmentLength;
                if (p->resend == 2 && c->command.header.channelID == 0 &&
                    (c->command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) &&
                    _net_seq_upto(c->reliableSequenceNumber, p->resend_mark))
                    pending = true;
            }
        }
    }
    if (resend_pending) *resend_pending = pending;
    return bytes;
}

// As backlog counts; ENet's fragments hold a little more than mtu - 64.
size_t NetServer::packet_cost(const ENetPeer* e, size_t size) {
    size_t fragment = e->mtu > 256 ? e->mtu - 64 : 1024;
    // Nearly every packet is one fragment: no division for those (the host
    // counts this for each packet to each connection).
    size_t fragments = size < fragment ? 1 : 1 + size / fragment;
    return size + sizeof(ENetOutgoingCommand) * fragments;
}

void NetServer::count_backlog(NetPeer* p) {
    p->waiting = backlog(p, nullptr);
    p->counted_loop = loops;
}

void NetServer::open() { open_checked(); }

namespace {

// A new connection's secret: random, and never 0 (which a player takes for
// a host that writes none).
uint64_t new_secret() {
    uint64_t secret = 0;
    while (secret == 0) net_guard_random(&secret, sizeof(secret));
    return secret;
}

// Sends a connection its own copy of a packet built for a secret
// (net_build_secret_into), with its secret written in. The copy and ENet's
// record of it are one block, which ENet frees whole: a broadcast makes one
// for every connection. False when there was no memory for it.
bool send_with_secret(ENetPeer* peer, const std::string& packed, uint64_t secret, int reliable) {
    auto* pk = static_cast<ENetPacket*>(enet_malloc(sizeof(ENetPacket) + packed.size()));
    if (!pk) {
        qel_log("net: out of memory for a packet of %d bytes\n", static_cast<int>(packed.size()));
        return false;
    }
    pk->referenceCount = 0;
    pk->flags = ((reliable & 1) ? ENET_PACKET_FLAG_RELIABLE : 0) | ENET_PACKET_FLAG_NO_ALLOCATE;
    pk->data = reinterpret_cast<enet_uint8*>(pk + 1);
    pk->dataLength = packed.size();
    pk->freeCallback = nullptr;
    pk->userData = nullptr;
    memcpy(pk->data, packed.data(), packed.size());
    net_put_secret(pk->data, secret);
    if (enet_peer_send(peer, 0, pk) < 0) enet_packet_destroy(pk);
    return true;
}

}  // namespace

void NetServer::on_connect(ENetPeer* peer, uint32_t data) {
    if (data != static_cast<uint32_t>(NET_VERSION)) {
        qel_log("net: refused a client of protocol version %u\n", data);
        enet_peer_disconnect(peer, NET_VERSION);
        return;
    }
    // ENet's other slots are for connections on their way out.
    if (peers.size() >= static_cast<size_t>(NET_MAX_CONNECTIONS)) {
        refuse_full(peer->address);
        enet_peer_disconnect_now(peer, NET_VERSION);
        return;
    }
    if (flooded_lately(peer->address)) {
        refuse_flooder(peer->address);
        enet_peer_disconnect_now(peer, NET_VERSION);
        return;
    }
    // One socket could otherwise take every slot. Turned away at once: a
    // connection waiting for its disconnect to be acknowledged keeps a slot.
    int same = 0;
    for (const NetPeer* q : peers) same += q->peer && q->peer->address.host == peer->address.host;
    if (same >= max_per_address) {
        int32_t now = driver_timer_get_ticks();
        // One line a second at most, with the count of those not logged.
        if (!cap_logged || now - cap_logged_at >= 1000 || now < cap_logged_at) {
            qel_log("net: refused a connection from %s: %d connections from there already (and %d more "
                    "refused since the last such line)\n",
                    _net_ip(peer->address), same, cap_unlogged);
            cap_logged = 1;
            cap_logged_at = now;
            cap_unlogged = 0;
        } else {
            cap_unlogged++;
        }
        enet_peer_disconnect_now(peer, NET_VERSION);
        return;
    }
    NetPeer* p = new NetPeer();
    p->peer = peer;
    p->since = driver_timer_get_ticks();
    peers.push_back(p);
    peer->data = p;
    enet_peer_throttle_configure(peer, NET_GUARD_THROTTLE_INTERVAL, 0, 0);
    set_patience(peer);
    if (!key.empty()) p->challenge = std::to_string(rand());
    // Every packet to the connection carries its secret from the challenge
    // on: a player of ours takes from its host only packets that do.
    p->secret = new_secret();
    NetMessage m;
    m.type = "challenge";
    m.value = p->challenge;
    std::string packed;
    net_build_secret_into(m, packed);
    send_with_secret(peer, packed, p->secret, 1);
}

void NetServer::refuse_full(const ENetAddress& a) {
    if (full_log.allow(driver_timer_get_ticks() / 1000))
        qel_log("net: refused a connection from %s: the host has %d connections\n", _net_ip(a), NET_MAX_CONNECTIONS);
}

void NetServer::on_disconnect(ENetPeer* peer) {
    NetPeer* p = static_cast<NetPeer*>(peer->data);
    peer->data = nullptr;
    if (p) forget(p);
}

// The connection of record p is gone: its "leave", and the record.
void NetServer::forget(NetPeer* p) {
    if (p->joined && _count_uid(this, p->uid) < 2) receive(p->uid, "leave", "");
    for (size_t i = 0; i < peers.size(); i++) {
        if (peers[i] == p) {
            peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    delete p;
}

void NetServer::refuse(NetPeer* p, const char* why) {
    qel_log("net: refusing connection \"%s\": %s\n", p->uid.c_str(), why);
    // From now on the record only waits for ENet's disconnect: later packets
    // are dropped, and an identity it never proved must not count for that
    // uid (a stranger claiming a player's uid would hide the player's "leave"
    // or turn a "join" into a "rejoin").
    p->active = 0;
    if (!p->joined) {
        p->uid.clear();
        p->name.clear();
    }
    p->since = driver_timer_get_ticks();  // given the join wait to go
    enet_peer_disconnect(p->peer, NET_VERSION);
}

// What p sent that still waits in the inbox, the endpoint's notices aside:
// nothing a dropped connection asked for is answered. Only the connection
// that speaks for its uid (active and admitted) has messages there.
void NetServer::forget_messages(const NetPeer* p) {
    if (!p->joined || !p->active || inbox_cursor < 0) return;
    size_t from = static_cast<size_t>(inbox_cursor);
    if (from >= inbox.size()) return;
    auto gone = [&](const NetMessage& m) { return m.uid == p->uid && !_net_notice(m.type.c_str()); };
    inbox.erase(std::remove_if(inbox.begin() + static_cast<std::ptrdiff_t>(from), inbox.end(), gone), inbox.end());
}

// Ends p's connection at once, freeing its slot and everything queued for it.
void NetServer::drop(NetPeer* p, const char* why) {
    qel_log("net: dropping connection \"%s\" from %s: %s\n", p->uid.c_str(), _net_ip(p->peer->address), why);
    forget_messages(p);
    ENetPeer* e = p->peer;
    e->data = nullptr;
    enet_peer_disconnect_now(e, NET_VERSION);
    forget(p);
}

// A connection that joins again and again goes, and its address stays away
// for a while: it would otherwise be back at once with a fresh budget. Only
// admissions lead here, never a connection's rate of messages or datagrams:
// a forger of a household's address could otherwise shut the household out.
void NetServer::drop_flooder(NetPeer* p, const char* why) {
    uint32_t from = p->peer->address.host;
    int32_t now = driver_timer_get_ticks();
    auto f = std::find_if(flooders.begin(), flooders.end(), [&](const auto& e) { return e.first == from; });
    if (f != flooders.end()) f->second = now;
    else flooders.emplace_back(from, now);
    drop(p, why);
}

bool NetServer::flooded_lately(const ENetAddress& a) {
    int32_t now = driver_timer_get_ticks();
    // The timer may go back (daily reset): that ends every wait.
    flooders.erase(std::remove_if(flooders.begin(), flooders.end(),
                                  [&](const auto& f) { return now < f.second || now - f.second >= flood_wait_ms; }),
                   flooders.end());
    for (const auto& f : flooders)
        if (f.first == a.host) return true;
    return false;
}

// Counts one more admission from a's address; true past the budget.
bool NetServer::joins_over(const ENetAddress& a, int32_t now) {
    joins.erase(std::remove_if(joins.begin(), joins.end(),
                               [&](const Joins& j) { return now < j.at || now - j.at >= 10000; }),
                joins.end());
    auto j = std::find_if(joins.begin(), joins.end(), [&](const Joins& e) { return e.address == a.host; });
    if (j == joins.end()) {
        joins.push_back(Joins{a.host, now, 0});
        j = joins.end() - 1;
    }
    return _net_over(now, 10000, max_joins_per_ten_seconds, &j->at, &j->count);
}

void NetServer::refuse_flooder(const ENetAddress& a) {
    if (flooder_log.allow(driver_timer_get_ticks() / 1000))
        qel_log("net: refused a connection from %s: a connection from there flooded the host lately\n", _net_ip(a));
}

// ENet shows each datagram here before it decodes it (the range decoder, and
// the sorting of every reliable command into the connection's queue, which
// cost the host far more than handling the messages). A connection sending
// more datagrams than any player's commands and acknowledgements make is
// marked, and its datagrams are thrown away until the loop drops it.
//
// Only what ENet itself would take as the connection's counts: anyone who can
// forge a player's address and port can send datagrams naming the player's
// connection, and those must not cost the player anything. So the datagram
// goes through ENet's own checks first: its header (connection, address and
// session), its decoding, and its commands, of which at least one must be one
// that ENet acts on from that connection. Commands outside what the
// connection has reached are taken out first, and a datagram that holds what
// no real peer sends goes whole (net_guard.h), so a forged disconnect,
// acknowledgement or packet does nothing and counts for nobody.
int ENET_CALLBACK NetServer::intercept(ENetHost* host, ENetEvent*) {
    NetServer* s = serving;
    // ENet throws away what is shorter than a peer id.
    if (!s || s->enet_host != host || host->receivedDataLength < sizeof(enet_uint16)) return 0;
    auto header_field = [&] {
        const auto* h = reinterpret_cast<const ENetProtocolHeader*>(host->receivedData);
        return static_cast<uint16_t>(ENET_NET_TO_HOST_16(h->peerID));
    };
    uint16_t field = header_field();
    auto id_of = [](uint16_t f) {
        return static_cast<uint16_t>(f & static_cast<uint16_t>(~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK)));
    };
    uint16_t id = id_of(field);
    if (id == ENET_PROTOCOL_MAXIMUM_PEER_ID) {
        // A connection request (here only when the system gave the host no
        // socket of their own): answered by the host, never by ENet.
        s->take_request(field);
        return 1;
    }
    if (!s->moved.empty()) {
        s->rewrite_moved();
        field = header_field();
    }
    // The acknowledgement that finishes a handshake held in a record makes
    // its connection: after that, ENet and the guard read it as ever.
    id = id_of(field);
    if (id >= host->peerCount || id >= s->guards.size() || !net_guard_header_fits(host, &host->peers[id], field)) {
        if (s->finish_handshake(field) == Finish::ended) return 1;
        field = header_field();  // (it may have decoded the datagram in place: its header says so)
        id = id_of(field);
    }
    if (id >= host->peerCount || id >= s->guards.size()) return 0;  // ENet's to throw away
    ENetPeer* e = &host->peers[id];
    if (!net_guard_header_fits(host, e, field)) return 0;  // the same
    NetPeer* p = static_cast<NetPeer*>(e->data);
    if (p && p->flooded) return 1;
    int32_t now = driver_timer_get_ticks();
    NetGuardPeer* g = &s->guards[id];
    net_guard_follow(e, g, now);
    NetGuardPackets look{packet_fits, s, !s->key.empty()};
    NetGuardResult r = net_guard_filter(host, e, g, field, true, &look);
    if (r.wrong_echo) {
        // Only one that never saw the host's answer echoes another: the
        // handshake ends, and its peer is told so.
        s->let_go_half_open(e);
        return 1;
    }
    if (r.forged) {
        if (r.bad_packet && p && s->misfit) {
            s->log_misfit(p, now);
        } else {
            s->forged_datagrams++;
        }
        return 1;
    }
    if (r.empty) return 1;
    // ENet still has the last word on what it takes: what is not counted is
    // left to it. Only a datagram that holds what a forger who knows the
    // connection's address and numbers still cannot make counts (on a keyed
    // host a packet with the token, a later fragment into a packet whose
    // first one had it, an acknowledgement that echoes a time a command went
    // out): a ping or other bookkeeping command is taken only at a real
    // peer's pace, and a resend is only acknowledged again.
    if (!p || !r.proven) return 0;
    if (_net_over(now, 1000, s->max_datagrams_per_second, &p->datagrams_at, &p->datagrams)) {
        p->flooded = 1;
        return 1;
    }
    if (s->address_datagrams_over(p, now)) return 1;
    return 0;
}

// A connection that joined sends every packet under its own uid and name,
// and on a keyed host with the token it proved: one that does not even
// unpack, or names anyone else, was forged in its name, and goes before ENet
// takes its number (the player's own packet of that number would then be
// thrown away as a duplicate). Before it joined, its first packet decides
// who it is: one that does not unpack goes the same way, and on a keyed host
// so does one without the token of the uid and name it carries, which only
// a peer that read the challenge can make. A forger's packet there would
// otherwise refuse the join; a player whose key is wrong is refused when
// its join wait ends.
bool NetServer::packet_fits(void* owner, const ENetPeer* e, const uint8_t* data, size_t size) {
    auto* s = static_cast<NetServer*>(owner);
    auto* p = static_cast<NetPeer*>(e->data);
    s->misfit = nullptr;
    if (!p || !p->active) return true;
    NetClientHeader h;
    if (!net_unpack_head(data, size, &h)) {
        s->misfit = "malformed";
    } else if (!p->joined) {
        // (A key too long for the token text refuses every join at once.)
        if (!s->key.empty() && s->key.size() <= MAX_KEY) {
            char who[2 * NET_UID_MAX + 2];
            snprintf(who, sizeof(who), "%s|%s", h.uid, h.name);
            if (strcmp(mk_token3(s->key.c_str(), who, p->challenge.c_str()), h.token) != 0) {
                s->misfit = "wrong token";
                // Said once for the connection, with the uid it claims.
                if (p->wrong_tokens++ == 0 && s->forged_log.allow(driver_timer_get_ticks() / 1000))
                    qel_log("net: dropped a packet with a wrong token from %s, joining as \"%s\": the connection "
                            "joins only with the right one\n",
                            _net_ip(e->address), h.uid);
            }
        }
    } else if (p->uid != h.uid || p->name != h.name) {
        s->misfit = "mismatched";
    } else if (!s->key.empty() && !p->token.empty() && p->token != h.token) {
        s->misfit = "wrong token";
    }
    return !s->misfit;
}

// One line for a packet the look turned away (at most one a second of each
// kind). Before the connection joined it has no uid yet: the line names
// where it came from (a wrong token was said when it was found).
void NetServer::log_misfit(const NetPeer* p, int32_t now) {
    if (strcmp(misfit, "wrong token") == 0) {
        if (p->joined && forged_log.allow(now / 1000))
            qel_log("net: dropped a packet with a wrong token in the name of \"%s\"\n", p->uid.c_str());
        return;
    }
    if (!malformed_log.allow(now / 1000)) return;
    if (p->joined) qel_log("net: dropped a %s packet in the name of \"%s\"\n", misfit, p->uid.c_str());
    else qel_log("net: dropped a %s packet from %s before it joined\n", misfit,
                 p->peer ? _net_ip(p->peer->address) : "?");
}

// ENet sends an answer itself only when it resends the one of a connection
// just made (its acknowledgement lost on the way in): the slot's guard notes
// it. `slot` is the id the answer tells, the slot's own unless it moved.
void NetServer::note_answer(void* owner, size_t slot, uint16_t number, uint16_t sent) {
    auto* s = static_cast<NetServer*>(owner);
    if (slot < s->guards.size() && s->guards[slot].known && s->guards[slot].answer == number)
        net_guard_note_answer(&s->guards[slot], number, sent);
}

const NetHandshake* NetServer::handshake_of(uint32_t host, uint16_t port, uint32_t connect_id) {
    return handshakes.by_request(host, port, connect_id);
}

namespace {

uint64_t moved_key(const ENetAddress& a, uint16_t told) {
    return static_cast<uint64_t>(a.host) << 32 | static_cast<uint32_t>(a.port) << 16 | told;
}

// The slot is a connection of its own (not free, not on its way out).
bool _net_slot_live(const ENetPeer* e) {
    return e->state != ENET_PEER_STATE_DISCONNECTED && e->state != ENET_PEER_STATE_ZOMBIE;
}

}  // namespace

uint16_t NetServer::next_number() {
    if (numbers_left == 0) {
        net_guard_random(numbers, sizeof(numbers));
        numbers_left = sizeof(numbers) / sizeof(numbers[0]);
    }
    return numbers[--numbers_left];
}

// A free slot: `prefer` if it is free, else the next free one after the last
// found (so that handshakes under way are told different slots, and one
// address's several handshakes seldom share one).
ENetPeer* NetServer::free_slot(uint32_t prefer) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(enet_host->peerCount, guards.size()));
    if (n == 0) return nullptr;
    prefer %= n;
    if (enet_host->peers[prefer].state == ENET_PEER_STATE_DISCONNECTED) {
        free_hint = prefer;
        return &enet_host->peers[prefer];
    }
    for (uint32_t k = 1; k <= n; k++) {
        uint32_t i = (prefer + k) % n;
        if (enet_host->peers[i].state == ENET_PEER_STATE_DISCONNECTED) {
            free_hint = i;
            return &enet_host->peers[i];
        }
    }
    return nullptr;
}

// Whether a request asked again may be answered again now (counted).
bool NetServer::reanswer(uint32_t now) {
    if (requests_backlogged) return false;
    count_second(now);
    if (reanswers >= NET_HANDSHAKE_REANSWERS_PER_SECOND) return false;
    reanswers++;
    return true;
}

// The budgets of answers sent again start anew each second of ENet's clock.
void NetServer::count_second(uint32_t now) {
    if (now / 1000 == resend_second) return;
    resend_second = now / 1000;
    resends = reanswers = 0;
}

// The connect request the host holds (ENet's received datagram): one from an
// address whose connections joined too often lately goes unanswered (it
// would dial again and again); the others are answered here, and ENet makes
// no slot of them until their acknowledgement comes.
void NetServer::take_request(uint16_t field) {
    if (!flooders.empty() && flooded_lately(enet_host->receivedAddress)) {
        refuse_flooder(enet_host->receivedAddress);
        return;
    }
    const ENetProtocolConnect* request = net_guard_connect_request(enet_host, field);
    if (request) answer_request(request);
}

// Reads and answers the requests waiting in their socket, up to the loop's
// share; true when some are left for the next loop.
bool NetServer::answer_requests() {
    NetHandshakeIO* b = io.get();
    if (!b || b->requests < 0) return false;
    ENetHost* host = enet_host;
    bool more = true;
    for (int read = 0; read < NET_HANDSHAKE_READS_PER_LOOP;) {
        const int n = net_handshake_read(b);
        if (n <= 0) {
            more = requests_backlogged = false;
            break;
        }
        read += n;
        // Each batch at the time it is read, as ENet times each service.
        host->serviceTime = enet_time_get();
        // The records the batch's plain requests look up, fetched from memory
        // together rather than one after another.
        auto each_plain = [&](auto&& look) {
            for (int i = 0; i < n; i++) {
                const size_t at = sizeof(ENetProtocolHeader) + offsetof(ENetProtocolConnect, connectID);
                if (b->in[i].msg_len < at + sizeof(uint32_t)) continue;
                uint16_t raw;
                memcpy(&raw, b->data[i], sizeof(raw));
                const uint16_t flags = ENET_NET_TO_HOST_16(raw) & ENET_PROTOCOL_HEADER_FLAG_MASK;
                if (flags != ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) continue;  // (a peer's request has its time)
                uint32_t id;
                memcpy(&id, b->data[i] + at, sizeof(id));
                look(b->from[i].sin_addr.s_addr, ENET_NET_TO_HOST_16(b->from[i].sin_port), id);
            }
        };
        each_plain([&](uint32_t a, uint16_t p, uint32_t id) { handshakes.prefetch_index(a, p, id); });
        each_plain([&](uint32_t a, uint16_t p, uint32_t id) { handshakes.prefetch_record(a, p, id); });
        for (int i = 0; i < n; i++) {
            const size_t size = b->in[i].msg_len;
            if (size < sizeof(enet_uint16)) continue;
            uint16_t raw;
            memcpy(&raw, b->data[i], sizeof(raw));
            const uint16_t field = ENET_NET_TO_HOST_16(raw);
            host->totalReceivedData += static_cast<enet_uint32>(size);
            host->totalReceivedPackets++;
            // Nothing else comes here but in the moment the socket opens,
            // before its filter (no connection is made yet then).
            if ((field & ENET_PROTOCOL_MAXIMUM_PEER_ID) != ENET_PROTOCOL_MAXIMUM_PEER_ID) continue;
            host->receivedAddress.host = b->from[i].sin_addr.s_addr;
            host->receivedAddress.port = ENET_NET_TO_HOST_16(b->from[i].sin_port);
            host->receivedData = b->data[i];
            host->receivedDataLength = size;
            take_request(field);
        }
        net_handshake_flush(b);
    }
    host->receivedData = nullptr;
    host->receivedDataLength = 0;
    if (more) requests_backlogged = true;
    return more;
}

// Waits up to timeout_ms for a datagram on ENet's socket or the requests';
// true when one came.
bool NetServer::wait_readable(int timeout_ms) {
    pollfd f[2] = {{static_cast<int>(enet_host->socket), POLLIN, 0}, {io->requests, POLLIN, 0}};
    return ::poll(f, 2, timeout_ms) > 0;
}

// A connection request is coming: ENet would keep a slot for each until its
// handshake ends or its resends time out, so requests from forged
// addresses, answered nowhere, could take every slot; and ENet walks every
// slot on each service. The host answers it itself as ENet would, and holds
// the handshake as a record among the last NET_MAX_HANDSHAKES: a flood of
// requests, however they are asked and from wherever, replaces only records
// older than the newest ones of that many requests, which outlive a real
// peer's round trip. A request asked again is answered from its record and
// takes no new one.
void NetServer::answer_request(const ENetProtocolConnect* request) {
    const ENetAddress from = enet_host->receivedAddress;
    const uint32_t channels = ENET_NET_TO_HOST_32(request->channelCount);
    if (channels < ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT || channels > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT) return;
    const enet_uint32 now = enet_host->serviceTime;
    if (NetHandshake* h = handshakes.by_request(from.host, from.port, request->connectID)) {
        // Asked again. A handshake that is over (its connection made, or let
        // go) is not answered again. ENet answers no request asked again
        // (its timer resends the answer): the host does, within a budget,
        // and not while it cannot read every request (first requests come
        // first then).
        if (h->state != 1 || ENET_TIME_DIFFERENCE(now, h->last_sent) < NET_HANDSHAKE_REANSWER_MS) return;
        if (!reanswer(now)) return;
        net_handshake_send(enet_host, answer_coder, h, io.get());
        return;
    }
    // Asked again after its record was replaced: answered anew, as one asked
    // again is.
    if (handshakes.answered_before(from.host, from.port, request->connectID) && !reanswer(now)) return;
    if (const NetHandshake* old = handshakes.oldest(); old && old->state == 1) {
        if (ENET_TIME_GREATER_EQUAL(now, old->created) &&
            ENET_TIME_DIFFERENCE(now, old->created) < static_cast<enet_uint32>(std::max(half_open_keep_ms, 0))) {
            requests_turned++;
            return;
        }
        half_open_gone++;  // replaced before it finished
    }
    ENetPeer* told = free_slot(free_hint + 1);
    if (!told) {  // every slot taken: ENet would not answer either
        requests_turned++;
        return;
    }
    NetHandshake* h = handshakes.add(from.host, from.port, *request, next_number(), now);
    if (!h) return;
    h->told = told->incomingPeerID;
    net_handshake_sessions(told, h);
    net_handshake_send(enet_host, answer_coder, h, io.get());
}

// The datagram ENet holds, when it is the acknowledgement of the answer to a
// request held in a record: with the echo of one of its sent times the
// connection is built in a free slot (ENet then reads the datagram and
// connects it), with another the handshake ends (its one try).
NetServer::Finish NetServer::finish_handshake(uint16_t field) {
    ENetHost* host = enet_host;
    if (handshakes.under_way() == 0 || host->checksum) return Finish::none;
    // (An acknowledgement alone goes without the header's sent time.)
    const size_t head = (field & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader) : sizeof(enet_uint16);
    if (!net_guard_decode(host, field)) return Finish::none;
    if (host->receivedDataLength < head + sizeof(ENetProtocolAcknowledge)) return Finish::none;
    const auto* c = reinterpret_cast<const ENetProtocol*>(host->receivedData + head);
    if ((c->header.command & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_ACKNOWLEDGE || c->header.channelID != 0xFF)
        return Finish::none;
    field = static_cast<uint16_t>(field & ~ENET_PROTOCOL_HEADER_FLAG_COMPRESSED);  // as decoded
    const uint16_t told = field & static_cast<uint16_t>(~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK));
    const auto session = static_cast<uint8_t>((field & ENET_PROTOCOL_HEADER_SESSION_MASK) >> ENET_PROTOCOL_HEADER_SESSION_SHIFT);
    const ENetAddress from = host->receivedAddress;
    NetHandshake* h = handshakes.by_answer(from.host, from.port, ENET_NET_TO_HOST_16(c->acknowledge.receivedReliableSequenceNumber),
                                           told, session);
    if (!h) return Finish::none;
    const uint16_t echo = ENET_NET_TO_HOST_16(c->acknowledge.receivedSentTime);
    bool seen = false;
    for (int i = 0; i < std::min<int>(h->sent_count, 8); i++) seen = seen || h->sent[i] == echo;
    if (!seen) {
        // Only one that never saw the answer echoes another time.
        let_go_record(h);
        return Finish::ended;
    }
    // Another connection of this address and port that its peer knows
    // under the same slot would take its datagrams: rare (one ENet host
    // dialling several times at once), and that handshake goes.
    auto it = moved.find(moved_key(from, told));
    bool taken = it != moved.end() && _net_slot_live(&host->peers[it->second.slot]) &&
                 host->peers[it->second.slot].connectID == it->second.connect_id;
    if (told < host->peerCount && told < told_of.size()) {
        const ENetPeer* t = &host->peers[told];
        taken = taken || (_net_slot_live(t) && t->address.host == from.host && t->address.port == from.port &&
                          told_of[told] == told);
    }
    if (taken) {
        let_go_record(h);
        return Finish::ended;
    }
    ENetPeer* e = free_slot(told);
    if (!e) {
        refuse_full(from);
        to_tell.push_back(Told{from, ENET_NET_TO_HOST_16(h->request.outgoingPeerID), h->session_in,
                               static_cast<uint16_t>(h->answer + 1), static_cast<uint32_t>(NET_VERSION)});
        handshakes.end(h);
        return Finish::ended;
    }
    const size_t slot = static_cast<size_t>(e - host->peers);
    if (!net_handshake_place(host, e, *h, &guards[slot], driver_timer_get_ticks())) {
        qel_log("net: out of memory for a connection from %s\n", _net_ip(from));
        return Finish::ended;
    }
    handshakes.end(h);
    told_of[slot] = told;
    if (slot != told) {
        moved[moved_key(from, told)] = Moved{static_cast<uint32_t>(slot), e->connectID};
        rewrite_moved();
    } else if (it != moved.end()) {
        moved.erase(it);  // an older connection's, gone
    }
    return Finish::placed;
}

// Puts the slot of a connection that moved into the header of its datagram.
void NetServer::rewrite_moved() {
    ENetHost* host = enet_host;
    uint16_t raw;
    memcpy(&raw, host->receivedData, sizeof(raw));
    const uint16_t field = ENET_NET_TO_HOST_16(raw);
    const uint16_t rest = ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK;
    const uint16_t told = field & static_cast<uint16_t>(~rest);
    if (told >= ENET_PROTOCOL_MAXIMUM_PEER_ID) return;
    auto it = moved.find(moved_key(host->receivedAddress, told));
    if (it == moved.end()) return;
    const ENetPeer* e = &host->peers[it->second.slot];
    if (!_net_slot_live(e) || e->connectID != it->second.connect_id) {
        moved.erase(it);  // that connection is over
        return;
    }
    raw = ENET_HOST_TO_NET_16(static_cast<uint16_t>((field & rest) | it->second.slot));
    memcpy(host->receivedData, &raw, sizeof(raw));
}

// A record's handshake ends before its connection was made: its peer is
// told once ENet's service is over.
void NetServer::let_go_record(NetHandshake* h) {
    uint16_t peer_id = ENET_NET_TO_HOST_16(h->request.outgoingPeerID);
    ENetAddress a;
    a.host = h->host;
    a.port = h->port;
    if (peer_id < ENET_PROTOCOL_MAXIMUM_PEER_ID)
        to_tell.push_back(Told{a, peer_id, h->session_in, static_cast<uint16_t>(h->answer + 1), 0});
    handshakes.end(h);
    half_open_gone++;
}

// The handshake in e ends: its slot is free at once, and its peer is told
// once ENet's service is over (it would otherwise wait for the time out).
void NetServer::let_go_half_open(ENetPeer* e) {
    size_t slot = static_cast<size_t>(e - enet_host->peers);
    guards[slot].known = 0;
    if (e->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT && e->outgoingPeerID < ENET_PROTOCOL_MAXIMUM_PEER_ID)
        to_tell.push_back(Told{e->address, e->outgoingPeerID, e->outgoingSessionID,
                               static_cast<uint16_t>(e->outgoingReliableSequenceNumber + 1), 0});
    enet_peer_reset(e);
    half_open_gone++;
}

// What ENet's own disconnect of a connection still in its handshake sends:
// an unsequenced disconnect under the peer's own id and session.
void NetServer::tell_let_go() {
    for (const Told& t : to_tell) {
        uint8_t d[sizeof(uint16_t) + sizeof(ENetProtocolDisconnect)];
        uint16_t field = ENET_HOST_TO_NET_16(
            static_cast<uint16_t>(t.peer_id | (static_cast<uint16_t>(t.session) << ENET_PROTOCOL_HEADER_SESSION_SHIFT)));
        ENetProtocolDisconnect c;
        memset(&c, 0, sizeof(c));
        c.header.command = static_cast<enet_uint8>(static_cast<int>(ENET_PROTOCOL_COMMAND_DISCONNECT) |
                                                   static_cast<int>(ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED));
        c.header.channelID = 0xFF;
        c.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(t.number);
        c.data = ENET_HOST_TO_NET_32(t.data);
        memcpy(d, &field, sizeof(field));
        memcpy(d + sizeof(field), &c, sizeof(c));
        ENetBuffer b{d, sizeof(d)};
        enet_socket_send(enet_host->socket, &t.address, &b, 1);
    }
    to_tell.clear();
}

// The answers whose resend is due go again, as ENet resends its own (up to
// a budget a second, oldest first); a handshake ENet would have given up by
// now ends quietly, as ENet's does.
void NetServer::resend_answers() {
    const enet_uint32 now = enet_host->serviceTime;
    handshakes.due(
        now,
        [&](NetHandshake& h) {
            count_second(now);
            if (resends >= NET_HANDSHAKE_RESENDS_PER_SECOND ||
                ENET_TIME_DIFFERENCE(now, h.last_sent) < NET_HANDSHAKE_REANSWER_MS)
                return;
            resends++;
            net_handshake_send(enet_host, answer_coder, &h, io.get());
        },
        [&](NetHandshake& h) { handshakes.end(&h); });
    net_handshake_flush(io.get());
}

// What the last second let go and turned away, in a line each; connections
// that moved and are over are forgotten.
void NetServer::watch_half_open() {
    int32_t now = driver_timer_get_ticks();
    for (size_t i = 0; i < enet_host->peerCount && i < guards.size(); i++)
        net_guard_follow(&enet_host->peers[i], &guards[i], now);
    for (auto it = moved.begin(); it != moved.end();) {
        const ENetPeer* e = &enet_host->peers[it->second.slot];
        it = _net_slot_live(e) && e->connectID == it->second.connect_id ? std::next(it) : moved.erase(it);
    }
    if (half_open_gone && half_open_log.take(now / 1000)) {
        qel_log("net: let go %d connections that did not finish their handshake\n", half_open_gone);
        half_open_gone = 0;
    }
    if (requests_turned && turned_log.take(now / 1000)) {
        qel_log("net: turned away %d connect requests: %d handshakes under way, none of them older than %d ms\n",
                requests_turned, static_cast<int>(handshakes.under_way()), half_open_keep_ms);
        requests_turned = 0;
    }
    if (forged_datagrams && forged_datagram_log.take(now / 1000)) {
        qel_log("net: dropped %d forged datagrams in the name of connections\n", forged_datagrams);
        forged_datagrams = 0;
    }
}

void NetServer::watch_peers() {
    int32_t now = driver_timer_get_ticks();
    bool trim = watch_address_backlogs();
    for (size_t i = 0; i < peers.size();) {
        NetPeer* p = peers[i];
        if (!p->peer) {
            i++;
            continue;
        }
        bool resend_pending = false;
        // Its resend is over once nothing of it waits; that is looked at now
        // and then, as it only holds back the next one.
        // (Not for one past the bound: its count would hide what would wait.)
        bool look = !p->over && p->resend == 2 && loops - p->resend_looked >= RESEND_LOOK_LOOPS;
        if (look) {
            p->waiting = backlog(p, &resend_pending);
            p->counted_loop = p->resend_looked = loops;
        }
        if (p->over || p->waiting > max_unacked) {
            char why[96];
            snprintf(why, sizeof(why), "%zu bytes wait for its acknowledgement", p->waiting);
            drop(p, why);
            trim = true;
            continue;
        }
        if (now < p->since) p->since = now;  // the timer went back (daily reset)
        if ((!p->joined || !p->active) && now - p->since >= join_wait_ms) {
            // One whose packets all had a wrong token (a player with another
            // key) is refused as a wrong token is.
            char why[96];
            snprintf(why, sizeof(why), "did not join in time (%d packets with a wrong token were dropped)",
                     p->wrong_tokens);
            drop(p, !p->active     ? (p->replaced ? "did not go when a newer connection of its uid came"
                                                  : "did not go when refused")
                    : p->wrong_tokens ? why
                                      : "did not join in time");
            continue;
        }
        // What it asked for while the last one was under way starts below,
        // when no other connection of its address has one.
        if (look && !resend_pending) p->resend = 0;
        i++;
    }
    start_waiting_resends();
    forget_idle_addresses(now);
#if defined(__GLIBC__)
    if (trim) malloc_trim(0);
#else
    (void)trim;
#endif
}

// ---- Per address ------------------------------------------------------------------
// (IPv4, any port; net.h says what is bounded and why.)

NetServer::AddressLoad& NetServer::load_of(const ENetPeer* e) { return address_loads[e->address.host]; }

bool NetServer::address_over(int32_t now, int32_t window_ms, int32_t most, int32_t after, int32_t add, int32_t* at,
                             int32_t* count) {
    int32_t share = most / std::max(max_per_address, 1);
    int32_t before = after - add;
    int32_t past = std::max(after - share, 0) - std::max(before - share, 0);
    if (past <= 0) return false;  // within its share: its address is not charged
    return _net_over(now, window_ms, most, at, count, past);
}

bool NetServer::address_datagrams_over(NetPeer* p, int32_t now) {
    AddressLoad& a = load_of(p->peer);
    if (!address_over(now, 1000, max_datagrams_per_second, p->datagrams, 1, &a.datagrams_at, &a.datagrams))
        return false;
    p->flooded = 2;
    return true;
}

void NetServer::drop_marked(NetPeer* p) {
    char why[112];
    snprintf(why, sizeof(why), "%ssent more than %d datagrams in one second",
             p->flooded == 2 ? "with the other connections of its address, " : "", max_datagrams_per_second);
    drop(p, why);
}

// A resend in flight that its connection stopped acknowledging (one that
// hears nothing, or a stranger behind the same address that never answers)
// holds the others no longer: they would wait for ENet's time out.
bool NetServer::address_resending(const NetPeer* p) const {
    if (!p->peer) return false;
    for (const NetPeer* q : peers) {
        if (q == p || !q->peer || !q->active || !q->joined || !q->resend ||
            q->peer->address.host != p->peer->address.host)
            continue;
        if (q->resend == 2 &&
            ENET_TIME_DIFFERENCE(enet_host->serviceTime, q->peer->lastReceiveTime) >= static_cast<enet_uint32>(resend_hold_ms))
            continue;
        return true;
    }
    return false;
}

void NetServer::start_waiting_resends() {
    for (NetPeer* p : peers) {
        if (p->resend || !p->resend_again || !p->active || !p->joined || !p->peer || address_resending(p)) continue;
        p->resend_again = 0;
        p->resend = 1;
        p->resend_loop = loops;
        // A join whose hold nobody took yet is answered as any join is
        // (its "join" still waits to be read, or nothing syncs a world).
        if (p->join_resend_held) p->join_resend_held = 0;
        else receive(p->uid, "refresh", "");
    }
}

bool NetServer::take_held_join(const std::string& uid) {
    for (NetPeer* p : peers) {
        if (p->uid != uid || !p->active || !p->joined || !p->join_resend_held) continue;
        p->join_resend_held = 0;
        return true;
    }
    return false;
}

bool NetServer::watch_address_backlogs() {
    const size_t share = max_unacked / static_cast<size_t>(std::max(max_per_address, 1));
    // Addresses with a connection past its share: nearly always none. (One
    // past its own bound goes anyway, with what would have waited.)
    address_backlogs.clear();
    for (const NetPeer* p : peers)
        if (p->peer && !p->over && p->waiting > share) address_backlogs.push_back(p->peer->address.host);
    if (address_backlogs.empty()) return false;
    std::sort(address_backlogs.begin(), address_backlogs.end());
    address_backlogs.erase(std::unique(address_backlogs.begin(), address_backlogs.end()), address_backlogs.end());
    bool dropped = false;
    for (uint32_t host : address_backlogs) {
        auto of_host = [&](const NetPeer* q) { return q->peer && !q->over && q->peer->address.host == host; };
        auto past = [&] {
            size_t sum = 0;
            for (const NetPeer* q : peers)
                if (of_host(q) && q->waiting > share) sum += q->waiting - share;
            return sum;
        };
        if (past() <= max_unacked) continue;
        // The counts are upper bounds: count before dropping.
        for (NetPeer* q : peers)
            if (of_host(q) && q->waiting > share && q->counted_loop != loops) count_backlog(q);
        for (size_t sum = past(); sum > max_unacked; sum = past()) {
            NetPeer* most = nullptr;
            for (NetPeer* q : peers)
                if (of_host(q) && (!most || q->waiting > most->waiting)) most = q;
            char why[112];
            snprintf(why, sizeof(why), "%zu bytes wait for its acknowledgement, %zu past their shares for its address",
                     most->waiting, sum);
            drop(most, why);
            dropped = true;
        }
    }
    return dropped;
}

void NetServer::forget_idle_addresses(int32_t now) {
    if (loops % 64 != 0) return;
    auto done = [&](int32_t at, int32_t count, int32_t window_ms) {
        return count == 0 || now < at || now - at >= window_ms;
    };
    for (auto it = address_loads.begin(); it != address_loads.end();) {
        const AddressLoad& a = it->second;
        if (done(a.burst_at, a.burst, 1000) && done(a.spell_at, a.spell, 10000) && done(a.bytes_at, a.bytes, 10000) &&
            done(a.datagrams_at, a.datagrams, 1000))
            it = address_loads.erase(it);
        else
            ++it;
    }
}

void NetServer::on_receive(ENetPeer* peer, const ENetPacket* packet) {
    NetPeer* p = static_cast<NetPeer*>(peer->data);
    if (p && p->flooded) return;  // goes at the end of this service
    if (!p || !p->active) {
        // Said once: a refused peer may have sent thousands more behind.
        if (!p || p->ignored++ == 0) qel_log("net: dropped a packet from a closing connection\n");
        return;
    }
    std::string data(reinterpret_cast<const char*>(packet->data), packet->dataLength);
    int cut = 0;
    std::string raw = net_unpack(data, &cut);
    NetClientHeader h;
    bool malformed = cut || !net_header_read(raw, &h);
    // A packet that does not unpack, or that names another player than the
    // one that joined, can only have been forged in the connection's name (a
    // packet of a number ENet had not taken yet): it goes alone. (The look
    // before ENet takes such a packet sees only its header.)
    auto drop_forged = [&](const char* what) {
        misfit = what;
        log_misfit(p, driver_timer_get_ticks());
    };
    if (malformed) {
        drop_forged("malformed");
        return;
    }
    // A connection that proved its token speaks only with it: a packet
    // without it came from someone else in its name, and goes alone, before
    // it could end the connection or speak for it.
    if (p->joined && !key.empty() && p->token != h.token) {
        if (forged_log.allow(driver_timer_get_ticks() / 1000))
            qel_log("net: dropped a packet with a wrong token in the name of \"%s\"\n", p->uid.c_str());
        return;
    }
    if (p->uid.empty()) {
        p->uid = h.uid;
        p->name = h.name;
        if (p->uid.empty()) {
            refuse(p, "no uid");
            return;
        }
        // A hosting mod names its own host "$": a player of that uid would
        // be sent nothing, and what the mod sends itself would go to them.
        if (p->uid == "$") {
            refuse(p, "uid \"$\" names the host");
            return;
        }
    }
    if (p->joined && (p->uid != h.uid || p->name != h.name)) {
        drop_forged("mismatched");
        return;
    }
    if (strcmp(h.type, "disconnect") == 0) {
        refuse(p, "asked to disconnect");
        return;
    }
    if (_net_notice(h.type)) {
        char why[64];
        snprintf(why, sizeof(why), "sent \"%s\", a notice only the host makes", h.type);
        refuse(p, why);
        return;
    }
    if (p->name.empty() || p->uid != h.uid || p->name != h.name) {
        refuse(p, "uid or name mismatch");
        return;
    }
    if (!key.empty()) {
        if (key.size() > MAX_KEY) {
            refuse(p, "the host's join key is too long");
            return;
        }
        if (p->token.empty()) {
            std::string who = p->uid + "|" + p->name;
            p->token = mk_token3(key.c_str(), who.c_str(), p->challenge.c_str());
        }
        if (p->token != h.token) {
            refuse(p, "wrong token");
            return;
        }
    }
    // Each message costs the host's loop its handling and the mod's event: a
    // connection sending as fast as its link goes held the loop for seconds,
    // long enough for the other players to time out. Kept up below that, a
    // few connections' messages would still take the whole loop: what a
    // player sends in ten seconds is far less. And within those counts,
    // messages of 64 KiB each (a kilobyte packed) are unpacked, copied and
    // handed to the mod by the hundred megabytes a second. A connection past
    // a budget goes, with what it sent that still waits; so does one that
    // takes its address past it, all its connections together, each charged
    // past its share (net.h).
    int32_t now = driver_timer_get_ticks();
    AddressLoad& a = load_of(peer);
    const int32_t size = static_cast<int32_t>(raw.size());
    struct Budget {
        int32_t window_ms, most, add;
        int32_t *at, *count, *address_at, *address_count;
        const char* what;
    };
    const Budget budgets[] = {
        {1000, max_per_second, 1, &p->burst_at, &p->burst, &a.burst_at, &a.burst, "messages in one second"},
        {10000, max_per_ten_seconds, 1, &p->spell_at, &p->spell, &a.spell_at, &a.spell, "messages in ten seconds"},
        {10000, max_bytes_per_ten_seconds, size, &p->bytes_at, &p->bytes, &a.bytes_at, &a.bytes,
         "bytes in ten seconds"},
    };
    for (const Budget& k : budgets) {
        if (!_net_over(now, k.window_ms, k.most, k.at, k.count, k.add)) continue;
        char why[64];
        snprintf(why, sizeof(why), "sent more than %d %s", k.most, k.what);
        drop(p, why);
        return;
    }
    for (const Budget& k : budgets) {
        if (!address_over(now, k.window_ms, k.most, *k.count, k.add, k.address_at, k.address_count)) continue;
        char why[96];
        snprintf(why, sizeof(why), "with the other connections of its address, sent more than %d %s", k.most, k.what);
        drop(p, why);
        return;
    }
    // Every full resend of the world (the answer to its "join" or "rejoin",
    // and to "refresh") is made once, and until it is acknowledged further
    // "refresh" requests only ask for one more after it: a peer that asks
    // again and again and never acknowledges would otherwise make the host
    // queue the world for it without end.
    bool refresh = strcmp(h.type, "refresh") == 0;
    if (!p->joined) {
        if (joins_over(peer->address, now)) {
            char why[64];
            snprintf(why, sizeof(why), "joined more than %d times in ten seconds", max_joins_per_ten_seconds);
            drop_flooder(p, why);
            return;
        }
        p->joined = 1;
        if (_count_uid(this, p->uid) < 2) {
            receive(p->uid, "join", "");
        } else {
            qel_log("going to disconnect extras...\n");
            for (size_t i = 0; i < peers.size(); i++) {
                NetPeer* other = peers[i];
                if (other == p || other->uid != p->uid) continue;
                qel_log("disconnecting: %d\n", static_cast<int>(i));
                // Who came back and from where: a slot number tells the operator nothing.
                std::string was = other->peer ? _net_ip(other->peer->address) : "?";
                qel_log("net: \"%s\" joined again from %s: its older connection from %s goes\n", p->uid.c_str(),
                        _net_ip(peer->address), was.c_str());
                other->active = 0;
                other->replaced = 1;
                other->since = now;  // given the join wait to go
                enet_peer_disconnect(other->peer, 0);
            }
            receive(p->uid, "rejoin", "");
        }
        // (After the connections it replaced stopped counting: theirs end.)
        if (address_resending(p)) {
            p->resend_again = 1;
            p->join_resend_held = 1;
        } else {
            p->resend = 1;
            p->resend_loop = loops;
        }
        if (refresh) return;  // the join's resend answers it
    } else if (refresh) {
        if (p->resend || p->resend_again || address_resending(p)) {
            p->resend_again = 1;
            return;
        }
        p->resend = 1;
        p->resend_loop = loops;
    }
    receive(p->uid, h.type, raw.substr(NET_HEADER_SIZE));
}

void NetServer::send_outbox() {
    std::string packed;  // one buffer for every packet of the frame
    for (const NetMessage& m : outbox) {
        // A player takes these types only from its own end (the challenge
        // from the host's handshake): one from the wire would be forged.
        if (net_client_notice(m.type.c_str()) || m.type == "challenge") {
            if (notice_log.allow(driver_timer_get_ticks() / 1000))
                qel_log("net: message \"%.15s\" names what only a player's own end says, not sent\n", m.type.c_str());
            continue;
        }
        int cut = 0;
        net_build_secret_into(m, packed, &cut);
        if (cut) {
            qel_log("net: message \"%.15s\" of %d bytes is too long to send, dropped\n",
                    m.type.c_str(), static_cast<int>(m.value.size()));
            continue;
        }
        // Everybody (an empty uid) means every admitted connection: one that
        // has not answered its challenge gets nothing but the challenge.
        // Each gets its own copy, with its secret.
        for (NetPeer* p : peers) {
            if (!p->active || !p->joined || !p->peer || p->over || (!m.uid.empty() && p->uid != m.uid)) continue;
            // The backlog bound holds within the loop too: what one loop's
            // messages (a burst of requests answered) would queue past it is
            // never queued, and the peer goes at the loop's end.
            size_t cost = packet_cost(p->peer, packed.size());
            // The bound is an upper one: count once before refusing.
            if (p->waiting + cost > max_unacked && p->counted_loop != loops) count_backlog(p);
            p->waiting += cost;
            if (p->waiting > max_unacked) {
                p->over = 1;  // waiting is what would wait
                continue;
            }
            if (!send_with_secret(p->peer, packed, p->secret, m.reliable)) break;
        }
    }
    outbox_sent();
    // A resend asked for in an earlier loop went out just now: it is under
    // way until its last packet is acknowledged.
    for (NetPeer* p : peers) {
        if (p->resend != 1 || p->resend_loop == loops || !p->peer || p->peer->channelCount < 1) continue;
        p->resend = 2;
        p->resend_mark = p->peer->channels[0].outgoingReliableSequenceNumber;
    }
}

void NetServer::loop(int timeout_ms) {
    if (opened != 1) return;
    loops++;
    serving = this;
    auto handle = [&](const ENetEvent& ev) {
        switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT:
            on_connect(ev.peer, ev.data);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            on_disconnect(ev.peer);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            on_receive(ev.peer, ev.packet);
            break;
        default:
            break;
        }
    };
    bool more = answer_requests();
    if (io->requests >= 0 && timeout_ms > 0) {
        // ENet's wait sees only its own socket: the requests' must not wait
        // behind it.
        int events = 0;
        auto counted = [&](const ENetEvent& ev) {
            events++;
            handle(ev);
        };
        service(0, counted);
        if (events == 0 && !more && wait_readable(timeout_ms)) {
            more = answer_requests();
            service(0, handle);
        }
    } else {
        service(timeout_ms, handle);
    }
    // A pass of ENet's reads at most 256 datagrams when none of them makes
    // an event (forged connect requests make none when they share ENet's
    // socket): a burst would wait in the socket, and past its buffer the
    // players' datagrams would be lost with it.
    for (int pass = 0; pass < NET_HOST_DRAIN_PASSES && readable(); pass++) service(0, handle);
    net_handshake_flush(io.get());
    if (!more) answer_requests();
    serving = nullptr;
    resend_answers();
    tell_let_go();
    watch_half_open();
    for (size_t i = 0; i < peers.size();) {
        NetPeer* p = peers[i];
        if (p->flooded && p->peer) {
            drop_marked(p);
            continue;
        }
        i++;
    }
    send_outbox();
    enet_host_flush(enet_host);
    watch_peers();
}

bool NetServer::readable() const {
    enet_uint32 wait = ENET_SOCKET_WAIT_RECEIVE;
    return enet_socket_wait(enet_host->socket, &wait, 0) == 0 && (wait & ENET_SOCKET_WAIT_RECEIVE);
}

void NetServer::deinit() {
    if (io) net_handshake_close_socket(io.get());
    NetENet::deinit();
}

NetServer::~NetServer() {
    if (io) net_handshake_close_socket(io.get());
    close_host();
    if (answer_coder) enet_range_coder_destroy(answer_coder);
}
