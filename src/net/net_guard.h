// net_guard: the look both ends of a match take at every datagram before
// ENet reads it.
//
// ENet's datagrams carry no proof of who sent them: anyone who can forge a
// source address can send one in a connection's name, and ENet acts on a
// disconnect, a packet or an acknowledgement whatever its sequence number.
// A real peer's numbers move a step at a time from a start the other end
// learnt from its own handshake, so a command is let through only near where
// its connection has got to; a forger who cannot see the traffic must guess.
//
// Each datagram is judged whole, against the marks as they stood when it
// came: one that holds a command no real peer could have sent (a number
// ahead of anything near, an acknowledgement of what was never sent at that
// time, more than one disconnect, more commands than ENet puts in a
// datagram, a packet that is not the connection's own) goes entirely, so
// packing many guesses into one datagram gains a forger nothing. Commands
// that are merely stale (resends, duplicates, what ENet would discard
// anyway) are taken out alone. Each of ENet's commands has a judge of its
// own, by what ENet does with it whatever its number: a bandwidth limit or
// throttle setting is read as what ENet has already, a fragment begins a
// packet only within bounds and gives way to its number's whole packet,
// every number ENet acknowledged stays taken (by an empty packet when what
// held it goes, so a stream never waits for what will not come again), and
// what ENet may hold out of order for a connection is bounded.
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

struct NetGuardResult;

// What an endpoint follows of one ENet connection beyond what ENet keeps.
struct NetGuardPeer {
    uint32_t connect_id = 0;  // the connection followed (ENet's connect id)
    int32_t known = 0;        // 1 while it is followed
    // The other end's own-channel numbers (connecting, pings, disconnects):
    // every one up to `high` was taken; bit k of `ahead` is high + 1 + k
    // taken out of turn (a resend still missing before it). `kept`: how many
    // of the numbers up to `high`, in a row, were taken by bookkeeping
    // commands (pings, bandwidth limits, throttle settings), at most
    // NET_GUARD_END_BEHIND.
    uint16_t high = 0;
    uint8_t kept = 0;
    uint32_t ahead = 0;
    // What bookkeeping commands may still take ahead of `high`
    // (NET_GUARD_OWN_PER_SECOND), as of ENet's time own_at (at first long
    // ago: all of it).
    uint32_t own_left = 0;
    uint32_t own_at = 0;
    int32_t since = 0;  // game clock when it was first seen
    // The handshake: the number of the host's answer to the connect request
    // (host and client alike), and the low 16 bits of the times the host
    // sent it (each resend has its own): a real peer echoes one of them.
    uint16_t answer = 0;
    uint16_t answer_sent[8] = {};
    int32_t answer_count = 0;
    // What ENet holds for the connection out of order, at most: packets,
    // their bytes, and the bytes of those it holds without their first
    // fragment. Counted again from ENet's queues when one nears its bound.
    uint32_t held = 0;
    uint32_t held_bytes = 0;
    uint32_t headless_bytes = 0;
    // Whether they were counted from ENet's queues, and where the channels
    // stood then: they are counted again only once something may have left.
    int32_t counted = 0;
    uint32_t counted_marks = 0;
    // What ENet may still walk for it (NET_GUARD_WALK_PER_MS), as of
    // ENet's time walk_at (at first long ago: all of it).
    uint32_t walk_left = 0;
    uint32_t walk_at = 0;
};

// Where the other end's own-channel commands are taken. A real peer has one
// or two of them out at a time (ENet pings only when nothing reliable is in
// flight, at most every half second; a host sends a bandwidth limit at most
// once a second, when peers came or went; the game's host sends one
// throttle setting at connect), so a ping or other bookkeeping command is
// taken only 1 to NET_GUARD_OWN_AHEAD ahead of the mark, from a datagram
// whose bookkeeping commands lie at most NET_GUARD_OWN_SPAN apart, at most
// NET_GUARD_OWN_PER_SECOND of them a second (saved up to NET_GUARD_OWN_SAVED);
// one a little further on, or past that pace, is taken out (a real one comes
// again in turn); further than NET_GUARD_OWN_FAR it is forged. One behind,
// up to NET_GUARD_OWN_BEHIND, is a resend that ENet only acknowledges again.
// A forger who does not know the mark thus moves it only once in about
// 13,000 datagrams, two numbers at a time.
// A disconnect is taken within a window of NET_GUARD_END_AHEAD numbers: 1 to
// 4 ahead of the mark, or, where the last numbers up to the mark were taken
// by bookkeeping commands (a forger's among them, perhaps, in place of the
// leaving peer's), reaching back over up to NET_GUARD_END_BEHIND of them and
// as much less ahead. A forger who does not know the mark hits it once in
// 16,384 tries under each session, and the pings of one that hit the mark
// once do not make a real leave miss it. A disconnect anywhere else is taken
// out: a leaving peer that had more of its own commands outstanding is gone
// when its connection times out.
constexpr uint16_t NET_GUARD_END_AHEAD = 4;
constexpr uint16_t NET_GUARD_END_BEHIND = 2;
constexpr uint16_t NET_GUARD_OWN_AHEAD = 2;
constexpr uint16_t NET_GUARD_OWN_SPAN = 3;
constexpr uint16_t NET_GUARD_OWN_FAR = 32;
constexpr uint16_t NET_GUARD_OWN_BEHIND = 1024;
constexpr uint32_t NET_GUARD_OWN_PER_SECOND = 4;
constexpr uint32_t NET_GUARD_OWN_SAVED = 2;
// An unreliable packet names the channel's reliable packet it follows and
// its own number since then: it may follow one at most this far ahead of
// the reliable packets delivered, and be at most this many past the last
// unreliable one. (One a peer really sent and that falls outside is dropped
// as the network may drop it.)
constexpr uint16_t NET_GUARD_UNRELIABLE_AHEAD = 256;
constexpr uint16_t NET_GUARD_UNRELIABLE_SPAN = 8192;
// What ENet may hold out of order for one connection at the host and at a
// player: packets, their bytes, and the bytes of packets begun by a later
// fragment (the network reordered it, or a forger sent it). Past a bound a
// packet that would wait is dropped as the network may drop it (a reliable
// one comes again); the channel's next packet is always taken, and ENet
// holds twice the bytes, so a forger who fills the bounds only slows the
// line. A player's messages come one by one; a host sends a player the
// whole world at once: at most 8,192 packets (a reset, the view, and a base
// and a delta for each of the 4,095 slots), with room for the regular
// passes' packets beside it. ENet walks what it holds to file a packet, so
// a player holds no more than that.
constexpr uint32_t NET_GUARD_HOLD_HOST = 1024;
constexpr uint32_t NET_GUARD_HOLD_CLIENT = 9216;
constexpr uint32_t NET_GUARD_HOLD_BYTES_HOST = 128u << 10;
constexpr uint32_t NET_GUARD_HOLD_BYTES_CLIENT = 8u << 20;
constexpr uint32_t NET_GUARD_HEADLESS_BYTES_HOST = 64u << 10;
constexpr uint32_t NET_GUARD_HEADLESS_BYTES_CLIENT = 2u << 20;
// ENet files each packet that comes out of order by walking its queue from
// the end, so a packet numbered far below what it holds costs a walk over
// all of it (and ENet walks there again for a copy of a packet it holds).
// What a connection may make ENet walk past, beyond the channel's next
// packet: NET_GUARD_WALK_PER_MS held packets for each millisecond, saved up
// to NET_GUARD_WALK_MOST. A command past that is dropped as the network may
// drop it (a reliable one comes again, and is taken once the packets before
// it came), so a forger who filled the queue cannot make every datagram a
// walk over it, while a real peer's resends after a loss (a few datagrams
// now and then) walk it at once.
constexpr uint32_t NET_GUARD_WALK_PER_MS = 4096;
constexpr uint32_t NET_GUARD_WALK_MOST = 1u << 18;
// What the game's host asks of its peers' throttle, at both ends: never
// moved, so that no unreliable packet is held back. A peer is told so once,
// at connect; nothing else changes how fast either end sends.
constexpr uint32_t NET_GUARD_THROTTLE_INTERVAL = 5000;

// Starts following the connection now in e when it is a new one (or forgets
// a slot that holds none); now is the game clock.
void net_guard_follow(const ENetPeer* e, NetGuardPeer* g, int32_t now);

// Fills out with random bytes (the system's, else std::random_device's).
void net_guard_random(void* out, size_t size);

// Starts e's own-channel numbers at a random point, so that nobody can work
// them out from how long a match has run: before ENet numbers a connect
// request (client) or the answer to one (host) on it.
void net_guard_start_numbers(ENetPeer* e);

// A client whose connect request was answered: ENet looks for the request
// under number 1 when the answer comes, so a request numbered elsewhere is
// renamed, or ENet would send it again until the connection timed out.
void net_guard_answered(ENetPeer* e);

// Compression for an endpoint: ENet's range coder, with the time of each
// sending of a reliable command noted as it goes out (ENet keeps only the
// last, and a peer acknowledges each copy it reads with that copy's time),
// and on a host every answer to a connect request (`on_answer` with the
// host, the slot it answers, the answer's number and the low 16 bits of the
// time it is sent; null at a client).
using NetGuardAnswerSent = void (*)(void* owner, size_t slot, uint16_t number, uint16_t sent);
bool net_guard_compress_host(ENetHost* host, NetGuardAnswerSent on_answer, void* owner);
// The sendings noted of a reliable command, at most this many (the last).
constexpr int NET_GUARD_SENT_TIMES = 8;
// Notes one sending of the answer in g.
void net_guard_note_answer(NetGuardPeer* g, uint16_t number, uint16_t sent);

// Decodes a compressed datagram into the buffer and form ENet decodes it to,
// so that ENet does not decode it again; false when ENet would throw it away.
bool net_guard_decode(ENetHost* host, uint16_t field);

// The header of the datagram the host holds names connection e as ENet
// checks it: a connection that is there, the address and port it came from,
// and its session (field is the header's first 16 bits, in host order).
bool net_guard_header_fits(const ENetHost* host, const ENetPeer* e, uint16_t field);

// A look at each packet a datagram brings (whole, or the first fragment of
// one): false when it cannot be the connection's own (its data, size bytes).
// A later fragment is taken only into a packet whose first one ENet holds.
struct NetGuardPackets {
    bool (*fits)(void* owner, const ENetPeer* e, const uint8_t* data, size_t size) = nullptr;
    void* owner = nullptr;
    // Every packet must pass the look (a keyed host's token): a later
    // fragment is then taken only into a packet whose first one ENet holds.
    bool first_fragment_first = false;
};

struct NetGuardResult {
    bool taken = false;       // a command ENet acts on from e remains
    bool empty = true;        // no command remains: the datagram may go
    bool forged = false;      // it held what no real peer sends: it went whole
    bool bad_packet = false;  // of which: a packet the look turned away
    bool wrong_echo = false;  // (host) the handshake's acknowledgement echoed a wrong answer: end it
    bool answered = false;    // (client) the answer to the connect request came and is taken
    // A command remains that proves more than the connection's address and
    // numbers: a packet or first fragment that passed the look (a keyed
    // host's token), a later fragment into a packet ENet holds, an
    // acknowledgement of a command out that echoes a time it was sent. (Not
    // a ping or other bookkeeping command: those are taken only at a real
    // peer's pace.)
    bool proven = false;
    int dropped = 0;          // commands taken out
};

// Takes out of the datagram ENet holds for connection e (its header checked)
// every command outside what e has reached, and stops where ENet would stop
// reading; a datagram that is forged goes whole. `hosting`: the host's end
// of the connection, else the client's. `packets` may be null.
NetGuardResult net_guard_filter(ENetHost* host, ENetPeer* e, NetGuardPeer* g, uint16_t field, bool hosting,
                                const NetGuardPackets* packets = nullptr);

// The connect request a datagram to no connection holds, or null.
const ENetProtocolConnect* net_guard_connect_request(ENetHost* host, uint16_t field);
// Its own-channel number (the start of the peer's numbers).
uint16_t net_guard_request_number(const ENetProtocolConnect* request);

