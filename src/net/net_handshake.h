// net_handshake: connect requests the host answers itself, their handshakes
// held as records outside ENet's slots until the peer's acknowledgement of
// the answer comes.
//
// ENet makes a slot of every connect request and walks every slot each
// service, so slots for handshakes cost an idle host its time and a flood of
// forged requests (answered nowhere) fills them within a real peer's round
// trip. A record here is about a hundred bytes: a ring of them holds the
// handshakes of seconds of any flood, the oldest replaced first, so a real
// peer's acknowledgement finds its record however its requests are mixed with
// forged ones. Only the acknowledgement that echoes the answer's number and
// one of its sent times makes the connection an ENet peer, built exactly as
// ENet builds one from a request; ENet then reads that acknowledgement and
// raises the connection's CONNECT.
//
// The answer goes out as ENet 1.3.17 sends it: a VERIFY_CONNECT of its fields
// under the peer's own id and the host's outgoing session, with the sent
// time, range coded when that makes it shorter:
//
//   u16 peer id | flags (sent time, compressed) | session << 12
//   u16 sent time (low 16 bits of the host's ENet clock)
//   VERIFY_CONNECT (44 bytes): command, channel 0xFF, u16 number,
//     u16 id told, u8 session in, u8 session out, u32 mtu, u32 window,
//     u32 channels, u32 bandwidth in, u32 bandwidth out, u32 throttle
//     interval, acceleration, deceleration, u32 connect id
//
// A record is answered again when its request comes again (at most every
// NET_HANDSHAKE_REANSWER_MS, within a budget a second, and only while the
// host reads every request that comes) and on ENet's own timer for a fresh
// peer (its first wait of a round trip, doubled each time; a budget a second
// for all)
// until the acknowledgement comes, the record is replaced, or ENet would have
// given the handshake up: a forged request never makes the host send more
// than ENet would, and each answer is smaller than the request.
//
// Connect requests come on a socket of their own, bound beside ENet's to the
// same port: the kernel hands it every datagram whose header names no
// connection (peer id 0xFFF), by a filter on the first two bytes, and ENet's
// socket the rest. A flood of requests that outruns the host then fills only
// the requests' socket, and what the kernel drops is requests (a real peer
// asks again); the acknowledgements that finish handshakes and the traffic
// of connections made wait in ENet's socket for ENet alone. The requests are
// read, and the answers sent, a batch to one system call.
#pragma once

#include <enet/enet.h>
#include <enet/time.h>  // ENET_TIME_LESS, as ENet compares its times
#include <netinet/in.h>    // sockaddr_in
#include <sys/socket.h>    // mmsghdr

#include <cstddef>
#include <cstdint>

#include "net/net_guard.h"

// Records held at once: at 100,000 requests a second one lives 2.6 s.
constexpr uint32_t NET_HANDSHAKE_RECORDS = 1u << 18;
// A request asked again is answered again at most this often: a real peer
// asks again after its round trip; back-to-back copies get one answer.
constexpr uint32_t NET_HANDSHAKE_REANSWER_MS = 100;
// ENet's timer: resends at 1, 3, 7, 15 and 31 times its first wait, and the
// handshake given up at 63 times it (a fresh peer's wait is its assumed
// round trip, ENET_PEER_DEFAULT_ROUND_TRIP_TIME).
constexpr int NET_HANDSHAKE_RESENDS = 5;
// Resends on that timer a host makes in a second at most: ENet held 1,024
// handshakes, and so resent about as many; a flood's records are far more,
// and resending each would double the host's work for no one. A real peer
// that has no answer asks again: its request is answered again (ENet would
// not), within a budget of its own, and only while the host reads every
// request: at 100,000 requests a second asked again as ENet asks, a first
// answer for each took half the host's core, and answers again beyond 8,192
// a second tipped it into leaving requests unread.
constexpr int NET_HANDSHAKE_RESENDS_PER_SECOND = 4096;
constexpr int NET_HANDSHAKE_REANSWERS_PER_SECOND = 8192;
// Marks of requests whose record was replaced, per record: a request asked
// again after its record went is told from a new one for 4 times a record's
// life (10 s at 100,000 requests a second), at 4 bytes a mark.
constexpr uint32_t NET_HANDSHAKE_GONE_PER_RECORD = 4;
// Datagrams read from the requests' socket in one host loop at most: a flood
// never holds the rest of the loop (the game's frame) for long; what is left
// waits in the socket for the next loop.
constexpr int NET_HANDSHAKE_READS_PER_LOOP = 8192;
// Datagrams a system call reads, or answers it sends.
constexpr int NET_HANDSHAKE_BATCH = 64;
// Room for a datagram read from the requests' socket: a peer's request is
// 52 bytes (less range coded); one longer than this is no peer's, and is
// dropped (a batch of them at ENet's 4,096 bytes each would be read into
// cold memory, a page a datagram).
constexpr size_t NET_HANDSHAKE_REQUEST_ROOM = 512;

struct NetHandshake {
    ENetProtocolConnect request;  // as it came (network order)
    uint32_t host = 0;            // address and port it came from
    uint16_t port = 0;
    uint16_t told = 0;            // the host's id told to the peer
    uint16_t answer = 0;          // the answer's own-channel number
    uint8_t session_in = 0;       // sessions told (VERIFY_CONNECT's incoming and outgoing)
    uint8_t session_out = 0;
    uint8_t state = 0;            // 0 empty, 1 under way, 2 over (connected, let go, given up)
    uint8_t resends = 0;          // timer resends so far
    uint16_t sent_count = 0;      // sendings of the answer
    uint16_t sent[8] = {};        // low 16 bits of their times (the last 8)
    uint32_t created = 0;         // ENet time it was made (its first answer)
    uint32_t last_sent = 0;       // ENet time of the last
    uint32_t next_by_request = 0; // index chains (position + 1; 0 ends)
    uint32_t next_by_answer = 0;
};

// The records: a ring in order of their first answer, with two indexes
// (address, port and connect id; address, port and the answer's number)
// whose hash is keyed by a secret, so nothing a forger chooses lengthens a
// chain or makes one request look like another.
class NetHandshakes {
public:
    NetHandshakes() = default;
    ~NetHandshakes();
    NetHandshakes(const NetHandshakes&) = delete;
    NetHandshakes& operator=(const NetHandshakes&) = delete;

    // Room for `records` (a power of two); false when out of memory. The
    // room is only touched as it fills: an idle host costs nothing.
    bool open(uint32_t records);
    void close();
    bool opened() const { return ring != nullptr; }

    // The record of a request (any state), or null.
    NetHandshake* by_request(uint32_t host, uint16_t port, uint32_t connect_id);
    // The record under way that an acknowledgement names: from that address
    // and port, of that answer number, told that id under that session.
    NetHandshake* by_answer(uint32_t host, uint16_t port, uint16_t answer, uint16_t told, uint8_t session);
    // The record the next one would replace (null while there is room).
    const NetHandshake* oldest() const;
    // A new record for a request from host:port (the oldest replaced), its
    // answer numbered `answer`, made at `now` (ENet time); the caller fills
    // in the id told and the sessions.
    NetHandshake* add(uint32_t host, uint16_t port, const ENetProtocolConnect& request, uint16_t answer, uint32_t now);
    // Brings what a look-up of that request reads towards the cache, in two
    // steps (the index, then the record it names): a batch of requests looked
    // up one after another would wait on memory for each.
    void prefetch_index(uint32_t host, uint16_t port, uint32_t connect_id) const;
    void prefetch_record(uint32_t host, uint16_t port, uint32_t connect_id) const;
    // Whether a request of host:port with that connect id was answered from a
    // record that has since been replaced: asked again after its record went
    // (a real peer asks again 0.5, 1.5 and 3.5 s after it first asked).
    bool answered_before(uint32_t host, uint16_t port, uint32_t connect_id) const;
    // Records under way, counted as they begin and end.
    uint32_t under_way() const { return live; }
    // Ends a record under way (it stays found by its request, to be ignored).
    void end(NetHandshake* h);

    // Hands each record under way whose resend is due at `now` (ENet time) to
    // `resend`, and each ENet would have given up to `give_up`; in order of age.
    template <typename R, typename G>
    void due(uint32_t now, R resend, G give_up);

    size_t bytes() const;  // the room taken (records, indexes and the marks of those replaced)

private:
    NetHandshake* ring = nullptr;
    uint32_t* heads_request = nullptr;
    uint32_t* heads_answer = nullptr;
    // Of each request whose record was replaced, a mark (32 bits of a keyed
    // hash) at a place given by other bits of it: NET_HANDSHAKE_GONE_PER_RECORD
    // places a record, so a mark outlives its record by seconds of a flood.
    uint32_t* gone = nullptr;
    uint32_t mask = 0;          // records - 1
    uint64_t made = 0;          // records made so far; the next goes at made & mask
    uint64_t cursors[NET_HANDSHAKE_RESENDS + 1] = {};  // per resend (and the give up): the next record to look at
    uint32_t live = 0;
    uint64_t secret[2] = {};

    uint32_t hash_request(uint32_t host, uint16_t port, uint32_t connect_id) const;
    uint32_t hash_answer(uint32_t host, uint16_t port, uint16_t answer) const;
    uint64_t hash_gone(uint32_t host, uint16_t port, uint32_t connect_id) const;
    void unlink(uint32_t at);
    void link(uint32_t at);
    static uint32_t wait_of(int step);  // ms after the first answer of resend `step` (1-based), or the give up
};

template <typename R, typename G>
void NetHandshakes::due(uint32_t now, R resend, G give_up) {
    if (!ring) return;
    const uint64_t size = static_cast<uint64_t>(mask) + 1;
    for (int step = 1; step <= NET_HANDSHAKE_RESENDS + 1; step++) {
        uint64_t& c = cursors[step - 1];
        if (made > size && c < made - size) c = made - size;  // replaced since
        const uint32_t wait = wait_of(step);
        for (; c < made; c++) {
            NetHandshake& h = ring[c & mask];
            if (h.state == 1 && ENET_TIME_LESS(now, h.created + wait)) break;
            if (h.state != 1) continue;
            if (step <= NET_HANDSHAKE_RESENDS) {
                h.resends = static_cast<uint8_t>(step);
                resend(h);
            } else {
                give_up(h);
            }
        }
    }
}

struct NetHandshakeIO;

// The VERIFY_CONNECT ENet's handle_connect would answer h's request with on
// host (the sessions, the id told and the number are h's).
ENetProtocol net_handshake_answer_of(const ENetHost* host, const NetHandshake& h);
// The sessions ENet would tell a request that it puts in slot e (as it
// stands now): into h's session_in and session_out.
void net_handshake_sessions(const ENetPeer* e, NetHandshake* h);
// Queues h's answer in io as ENet would send it now (coder: a range coder of
// the caller's, or null to send it plain), noting the sending in h; a full
// batch goes out at once.
void net_handshake_send(ENetHost* host, void* coder, NetHandshake* h, NetHandshakeIO* io);
// Builds the ENet peer of h's connection in slot e (free) exactly as ENet's
// handle_connect would have, with the answer out and waiting for the
// acknowledgement that ENet reads next; g follows it as a handshake whose
// answer went out at h's times. False when out of memory (e stays free).
bool net_handshake_place(ENetHost* host, ENetPeer* e, const NetHandshake& h, NetGuardPeer* g, int32_t now);

// ---- the requests' socket, and the batches -------------------------------------

// Requests read and answers to send, a batch of each. `requests` is the
// requests' socket (-1 when the system gave none: they come to ENet's, and
// the host reads them as ENet shows them); answers go out from `answers`.
struct NetHandshakeIO {
    int requests = -1;
    int answers = -1;
    // read
    mmsghdr in[NET_HANDSHAKE_BATCH];
    iovec in_iov[NET_HANDSHAKE_BATCH];
    sockaddr_in from[NET_HANDSHAKE_BATCH];
    enet_uint8 data[NET_HANDSHAKE_BATCH][NET_HANDSHAKE_REQUEST_ROOM];
    // to send
    int queued = 0;
    mmsghdr out[NET_HANDSHAKE_BATCH];
    iovec out_iov[NET_HANDSHAKE_BATCH];
    sockaddr_in to[NET_HANDSHAKE_BATCH];
    enet_uint8 answer[NET_HANDSHAKE_BATCH][sizeof(ENetProtocolHeader) + sizeof(ENetProtocolVerifyConnect)];
};

// Opens the requests' socket beside host's (into io->requests, -1 with a log
// line when the system cannot: the host then reads requests from ENet's
// socket as before), its buffer `buffer` bytes where allowed.
void net_handshake_open_socket(ENetHost* host, NetHandshakeIO* io, int buffer);
void net_handshake_close_socket(NetHandshakeIO* io);
// Reads up to a batch from the requests' socket: the count (0 when none
// waits). Datagram i is io->data[i], of io->in[i].msg_len bytes, from
// io->from[i]; one longer than the room has length 0.
int net_handshake_read(NetHandshakeIO* io);
// Sends the answers queued, in as few system calls as the kernel takes.
void net_handshake_flush(NetHandshakeIO* io);
