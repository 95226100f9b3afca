// net_guard: the look both ends of a match take at every datagram before
// ENet reads it.
//
// ENet's datagrams carry no proof of who sent them: anyone who can forge a
// source address can send one in a connection's name, and ENet acts on a
// disconnect, a packet or an acknowledgement whatever its sequence number.
// A real peer's numbers move a step at a time, so a command is let through
// only near where its connection has got to; a forger who cannot see the
// traffic must guess, and pays tens of thousands of datagrams for one hit.
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

// What an endpoint follows of one ENet connection beyond what ENet keeps.
struct NetGuardPeer {
    uint32_t connect_id = 0;  // the connection followed (ENet's connect id)
    int32_t known = 0;        // 1 while it is followed
    // Highest sequence number taken on the connection's own channel (the one
    // of connecting, pings and disconnects); its connect request was 1.
    uint16_t high = 0;
    int32_t since = 0;        // game clock when it was first seen
    // Low 16 bits of the times the host sent its answer to the connect
    // request (resends each have their own): a real peer echoes one of them.
    uint16_t verify_sent[8] = {};
    int32_t verify_count = 0;
};

// How far ahead of the highest number taken on the connection's own channel
// a disconnect may come, and a ping or other bookkeeping command (which may
// also come that far behind). Resends and commands that were lost stay
// within these; the bookkeeping ones only cost the peer an acknowledgement.
// The disconnect's is narrow: a forger sweeping every number under every
// session needs 65,536 datagrams to be sure of a hit. A real one that comes
// after more lost commands than that is taken when their resends arrive.
constexpr uint16_t NET_GUARD_END_AHEAD = 4;
constexpr uint16_t NET_GUARD_OWN_AHEAD = 16;
constexpr uint16_t NET_GUARD_OWN_BEHIND = 64;
// An unreliable packet names the channel's reliable packet it follows and
// its own number since then: it may follow one at most this far ahead of
// the reliable packets delivered, and be at most this many past the last
// unreliable one. (One a peer really sent and that falls outside is dropped
// as the network may drop it.)
constexpr uint16_t NET_GUARD_UNRELIABLE_AHEAD = 256;
constexpr uint16_t NET_GUARD_UNRELIABLE_SPAN = 8192;

// Starts following the connection now in e when it is a new one (or forgets
// a slot that holds none); now is the game clock.
void net_guard_follow(const ENetPeer* e, NetGuardPeer* g, int32_t now);

// Records when the host last sent e's answer to its connect request.
void net_guard_note_verify(const ENetPeer* e, NetGuardPeer* g);

// Decodes a compressed datagram into the buffer and form ENet decodes it to,
// so that ENet does not decode it again; false when ENet would throw it away.
bool net_guard_decode(ENetHost* host, uint16_t field);

// The header of the datagram the host holds names connection e as ENet
// checks it: a connection that is there, the address and port it came from,
// and its session (field is the header's first 16 bits, in host order).
bool net_guard_header_fits(const ENetHost* host, const ENetPeer* e, uint16_t field);

struct NetGuardResult {
    bool taken = false;  // a command ENet acts on from e remains
    bool empty = true;   // no command remains: the datagram may go
    int dropped = 0;     // commands taken out
};

// Takes out of the datagram ENet holds for connection e (its header checked)
// every command outside what e has reached, and stops where ENet would stop
// reading. `hosting`: the host's end of the connection, else the client's.
NetGuardResult net_guard_filter(ENetHost* host, const ENetPeer* e, NetGuardPeer* g, uint16_t field, bool hosting);

// The connect request a datagram to no connection holds, or null.
const ENetProtocolConnect* net_guard_connect_request(ENetHost* host, uint16_t field);
