// net_handshake: connect requests the host answers itself (see net_handshake.h).
#include "net/net_handshake.h"

#include <linux/filter.h>  // the port's filter: which socket a datagram goes to
#include <sys/mman.h>      // madvise
#include <unistd.h>        // close, sysconf

#include <algorithm>  // min
#include <cerrno>
#include <cstdlib>    // calloc, free
#include <cstring>

#include "ruvezor/util/qel_log.h"

// The layout net_handshake.h describes, as ENet 1.3.17 packs it.
static_assert(sizeof(ENetProtocolVerifyConnect) == 44, "VERIFY_CONNECT is 44 bytes on the wire");
// The answer buffers in NetHandshakeIO are sized from these two structs, so the byte counts
// checked here are exactly what net_handshake_send puts on the wire.
static_assert(sizeof(ENetProtocolConnect) == 48, "CONNECT is 48 bytes on the wire");
static_assert(sizeof(ENetProtocolHeader) == 4, "a header with its sent time is 4 bytes");

namespace {

// A 64-bit mix (splitmix64's finaliser): with a secret folded in before it,
// a forger cannot tell which requests share a chain.
uint64_t mix(uint64_t x) {
    // Each xor-shift and each multiply by an odd constant can be undone on 64 bits, so distinct
    // inputs stay distinct; callers fold the secret words in before and between rounds.
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

// The session field moved down to its low bits: net_handshake_sessions wraps each session id with
// it.
constexpr uint8_t SESSION_MASK = ENET_PROTOCOL_HEADER_SESSION_MASK >> ENET_PROTOCOL_HEADER_SESSION_SHIFT;

// A requested mtu outside ENet's range is pulled to the nearer bound; the answer and the placed
// peer both use this, so they agree.
uint32_t clamp_mtu(uint32_t mtu) {
    return std::min<uint32_t>(std::max<uint32_t>(mtu, ENET_PROTOCOL_MINIMUM_MTU), ENET_PROTOCOL_MAXIMUM_MTU);
}

uint32_t clamp_window(uint32_t w) {
    return std::min<uint32_t>(std::max<uint32_t>(w, ENET_PROTOCOL_MINIMUM_WINDOW_SIZE), ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
}

// Asks for huge pages under the room where the system gives them: a flood's
// look-ups land all over it, and with small pages nearly each one also
// missed the processor's cache of page tables.
void huge_pages(void* p, size_t bytes) {
    // Only whole pages inside the block are advised: the start is rounded up and the end rounded
    // down, e.g. with 4,096-byte pages a block at 0x1010 of 0x3000 bytes gives 0x2000 to 0x4000. A
    // block with no whole page is skipped, and madvise's result is ignored, so small pages simply
    // stay.
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// The requested count capped at the host's limit; the answer and net_handshake_place both call
// this, so the count told equals the channels made.
size_t channels_of(const ENetHost* host, const ENetProtocolConnect& r) {
    return std::min<size_t>(ENET_NET_TO_HOST_32(r.channelCount), host->channelLimit);
}

}  // namespace

// ---- the records ----------------------------------------------------------------

NetHandshakes::~NetHandshakes() { close(); }

// Rounds the count up to a power of two, capped at 2^30, so that mask = size - 1 turns any counter
// into a ring position; e.g. 300,000 gives 524,288. Any earlier room is freed first.
bool NetHandshakes::open(uint32_t records) {
    close();
    uint32_t size = 1;
    while (size < records && size < (1u << 30)) size <<= 1;
    // calloc: the system hands zeroed pages only as they are first written.
    ring = static_cast<NetHandshake*>(calloc(size, sizeof(NetHandshake)));
    heads_request = static_cast<uint32_t*>(calloc(size, sizeof(uint32_t)));
    heads_answer = static_cast<uint32_t*>(calloc(size, sizeof(uint32_t)));
    // size times GONE_PER_RECORD is still a power of two, so places - 1 masks a hash; the size_t
    // cast keeps 2^30 times 4 from overflowing 32 bits.
    gone = static_cast<uint32_t*>(calloc(static_cast<size_t>(size) * NET_HANDSHAKE_GONE_PER_RECORD, sizeof(uint32_t)));
    // On any failed allocation, close frees whatever did succeed and leaves opened() false.
    if (!ring || !heads_request || !heads_answer || !gone) {
        close();
        return false;
    }
    huge_pages(ring, static_cast<size_t>(size) * sizeof(NetHandshake));
    huge_pages(heads_request, static_cast<size_t>(size) * sizeof(uint32_t));
    huge_pages(heads_answer, static_cast<size_t>(size) * sizeof(uint32_t));
    huge_pages(gone, static_cast<size_t>(size) * NET_HANDSHAKE_GONE_PER_RECORD * sizeof(uint32_t));
    mask = size - 1;
    made = 0;
    live = 0;
    // Counters restart with made at 0, so cursors left over from an earlier room would skip
    // records in due.
    for (uint64_t& c : cursors) c = 0;
    // A new secret each open keys all three hashes; the indexes are empty then, so nothing hashed
    // under the old one remains.
    net_guard_random(secret, sizeof(secret));
    return true;
}

void NetHandshakes::close() {
    free(ring);
    free(heads_request);
    free(heads_answer);
    free(gone);
    ring = nullptr;
    heads_request = heads_answer = gone = nullptr;
    mask = 0;
    made = 0;
    live = 0;
}

// Per record: the record itself, one head in each of the two indexes and GONE_PER_RECORD marks;
// with 4 marks that is 24 bytes of uint32s on top of the record.
size_t NetHandshakes::bytes() const {
    return ring ? (static_cast<size_t>(mask) + 1) *
                      (sizeof(NetHandshake) + (2 + NET_HANDSHAKE_GONE_PER_RECORD) * sizeof(uint32_t))
                : 0;
}

// Two mix rounds: address and connect id under one secret word, then the port under the other, cut
// by mask to an index head.
uint32_t NetHandshakes::hash_request(uint32_t host, uint16_t port, uint32_t connect_id) const {
    uint64_t x = mix((static_cast<uint64_t>(host) << 32 | connect_id) ^ secret[0]);
    return static_cast<uint32_t>(mix(x ^ port ^ secret[1])) & mask;
}

uint32_t NetHandshakes::hash_answer(uint32_t host, uint16_t port, uint16_t answer) const {
    uint64_t x = mix((static_cast<uint64_t>(host) << 32 | static_cast<uint32_t>(port) << 16 | answer) ^ secret[1]);
    return static_cast<uint32_t>(mix(x ^ secret[0])) & mask;
}

// All 64 bits are returned: the low bits choose a place in gone and the high 32 become the mark,
// so two requests sharing a place are still told apart.
uint64_t NetHandshakes::hash_gone(uint32_t host, uint16_t port, uint32_t connect_id) const {
    uint64_t x = mix((static_cast<uint64_t>(connect_id) << 32 | host) ^ secret[1]);
    return mix(x ^ (static_cast<uint64_t>(port) << 48) ^ secret[0]);
}

bool NetHandshakes::answered_before(uint32_t host, uint16_t port, uint32_t connect_id) const {
    if (!ring) return false;
    const uint64_t x = hash_gone(host, port, connect_id);
    const uint64_t places = static_cast<uint64_t>(mask + 1) * NET_HANDSHAKE_GONE_PER_RECORD;
    // The mark has its low bit forced to 1, so it is never 0 and a zeroed place never matches. A
    // later request landing on the same place overwrites the mark, after which this answers false.
    return gone[x & (places - 1)] == (static_cast<uint32_t>(x >> 32) | 1u);
}

// Starts the loads by_request and answered_before will make: the request chain's head and the
// mark's place.
void NetHandshakes::prefetch_index(uint32_t host, uint16_t port, uint32_t connect_id) const {
    if (!ring) return;
    __builtin_prefetch(&heads_request[hash_request(host, port, connect_id)]);
    const uint64_t places = static_cast<uint64_t>(mask + 1) * NET_HANDSHAKE_GONE_PER_RECORD;
    __builtin_prefetch(&gone[hash_gone(host, port, connect_id) & (places - 1)]);
}

// Reads the head itself, so it belongs after prefetch_index has had time; only the chain's first
// record is brought in.
void NetHandshakes::prefetch_record(uint32_t host, uint16_t port, uint32_t connect_id) const {
    if (!ring) return;
    const uint32_t i = heads_request[hash_request(host, port, connect_id)];
    if (i) __builtin_prefetch(&ring[i - 1]);
}

// Pushes the record onto the front of both chains. Links hold position + 1 so that 0 ends a chain
// and calloc's zeroed heads start empty. Host, port, connect id and answer must already be set,
// since they pick the chains.
void NetHandshakes::link(uint32_t at) {
    NetHandshake& h = ring[at];
    uint32_t& r = heads_request[hash_request(h.host, h.port, h.request.connectID)];
    h.next_by_request = r;
    r = at + 1;
    uint32_t& a = heads_answer[hash_answer(h.host, h.port, h.answer)];
    h.next_by_answer = a;
    a = at + 1;
}

// Walks each chain through a pointer to the link naming the record, so a head and a next field are
// cut the same way. The chains are found from the record's current fields, so this must run before
// they change.
void NetHandshakes::unlink(uint32_t at) {
    NetHandshake& h = ring[at];
    for (uint32_t* p = &heads_request[hash_request(h.host, h.port, h.request.connectID)]; *p;
         p = &ring[*p - 1].next_by_request) {
        if (*p == at + 1) {
            *p = h.next_by_request;
            break;
        }
    }
    for (uint32_t* p = &heads_answer[hash_answer(h.host, h.port, h.answer)]; *p; p = &ring[*p - 1].next_by_answer) {
        if (*p == at + 1) {
            *p = h.next_by_answer;
            break;
        }
    }
}

// Any state matches, ended records included, so a request repeated after its handshake ended is
// still found; the front of the chain, the newest record, wins.
NetHandshake* NetHandshakes::by_request(uint32_t host, uint16_t port, uint32_t connect_id) {
    if (!ring) return nullptr;
    for (uint32_t i = heads_request[hash_request(host, port, connect_id)]; i; i = ring[i - 1].next_by_request) {
        NetHandshake& h = ring[i - 1];
        if (h.host == host && h.port == port && h.request.connectID == connect_id) return &h;
    }
    return nullptr;
}

// Only records under way match, and only when the acknowledgement carries the same number, id told
// and session.
NetHandshake* NetHandshakes::by_answer(uint32_t host, uint16_t port, uint16_t answer, uint16_t told, uint8_t session) {
    if (!ring) return nullptr;
    for (uint32_t i = heads_answer[hash_answer(host, port, answer)]; i; i = ring[i - 1].next_by_answer) {
        NetHandshake& h = ring[i - 1];
        if (h.state == 1 && h.host == host && h.port == port && h.answer == answer && h.told == told &&
            h.session_out == session)
            return &h;
    }
    return nullptr;
}

// made <= mask means the ring has never been full; e.g. with 4 places this is null for made 0 to
// 3, and at made 4 it is ring[0], the first made.
const NetHandshake* NetHandshakes::oldest() const {
    if (!ring || made <= mask) return nullptr;
    return &ring[made & mask];
}

// The place made & mask is reused: an old record there is cut from both indexes and its request
// marked in gone, so answered_before can tell a later repeat.
NetHandshake* NetHandshakes::add(uint32_t host, uint16_t port, const ENetProtocolConnect& request, uint16_t answer,
                                 uint32_t now) {
    if (!ring) return nullptr;
    uint32_t at = static_cast<uint32_t>(made & mask);
    NetHandshake& h = ring[at];
    if (h.state != 0) {
        unlink(at);
        const uint64_t x = hash_gone(h.host, h.port, h.request.connectID);
        const uint64_t places = static_cast<uint64_t>(mask + 1) * NET_HANDSHAKE_GONE_PER_RECORD;
        gone[x & (places - 1)] = static_cast<uint32_t>(x >> 32) | 1u;
    }
    // live counts only records under way; an ended one was already taken off by end.
    if (h.state == 1) live--;
    // Clears the chains, sent times, id told and sessions left from the old record; the caller
    // fills in told and the sessions.
    h = NetHandshake();
    h.request = request;
    h.host = host;
    h.port = port;
    h.answer = answer;
    h.created = h.last_sent = now;
    h.state = 1;
    link(at);
    live++;
    made++;
    return &h;
}

// Only from state 1, so live drops once per record; the record stays linked and is still found by
// by_request.
void NetHandshakes::end(NetHandshake* h) {
    if (h->state != 1) return;
    h->state = 2;
    live--;
}

// The round trip times 2^step - 1: steps 1 to 5 give 1, 3, 7, 15 and 31 times, step 6 (giving up)
// 63; with a 500 ms round trip step 2 is 1,500 ms.
uint32_t NetHandshakes::wait_of(int step) {
    return ENET_PEER_DEFAULT_ROUND_TRIP_TIME * ((1u << step) - 1);
}

// ---- the answer, as ENet's handle_connect makes it -------------------------------

void net_handshake_sessions(const ENetPeer* e, NetHandshake* h) {
    // A request field of 0xFF takes the slot's session; the value is then advanced by one and
    // wrapped, and advanced once more if it equals the slot's, so the new session differs from the
    // slot's last. E.g. with a mask of 3, request 3 and slot 0: 3 + 1 wraps to 0, equals the slot,
    // becomes 1.
    uint8_t in = h->request.incomingSessionID == 0xFF ? e->outgoingSessionID : h->request.incomingSessionID;
    in = static_cast<uint8_t>((in + 1) & SESSION_MASK);
    if (in == e->outgoingSessionID) in = static_cast<uint8_t>((in + 1) & SESSION_MASK);
    uint8_t out = h->request.outgoingSessionID == 0xFF ? e->incomingSessionID : h->request.outgoingSessionID;
    out = static_cast<uint8_t>((out + 1) & SESSION_MASK);
    if (out == e->incomingSessionID) out = static_cast<uint8_t>((out + 1) & SESSION_MASK);
    h->session_in = in;
    h->session_out = out;
}

// An incoming bandwidth of 0 allows the largest window; otherwise one minimum window per scale
// unit. With ENet's 65,536 scale and 4,096 minimum, 1,000,000 gives 15 * 4,096 = 61,440, then
// capped by the peer's asked window and clamped.
ENetProtocol net_handshake_answer_of(const ENetHost* host, const NetHandshake& h) {
    const ENetProtocolConnect& r = h.request;
    uint32_t window = host->incomingBandwidth == 0
                          ? static_cast<uint32_t>(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE)
                          : (host->incomingBandwidth / ENET_PEER_WINDOW_SIZE_SCALE) * ENET_PROTOCOL_MINIMUM_WINDOW_SIZE;
    window = clamp_window(std::min<uint32_t>(window, ENET_NET_TO_HOST_32(r.windowSize)));
    ENetProtocol v;
    memset(&v, 0, sizeof(v));
    // Flagged for acknowledgement on the control channel 0xFF and numbered h.answer, so the peer's
    // acknowledgement echoes the number by_answer looks up.
    v.header.command = static_cast<enet_uint8>(static_cast<int>(ENET_PROTOCOL_COMMAND_VERIFY_CONNECT) |
                                               static_cast<int>(ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE));
    v.header.channelID = 0xFF;
    v.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(h.answer);
    v.verifyConnect.outgoingPeerID = ENET_HOST_TO_NET_16(h.told);
    v.verifyConnect.incomingSessionID = h.session_in;
    v.verifyConnect.outgoingSessionID = h.session_out;
    v.verifyConnect.mtu = ENET_HOST_TO_NET_32(clamp_mtu(ENET_NET_TO_HOST_32(r.mtu)));
    v.verifyConnect.windowSize = ENET_HOST_TO_NET_32(window);
    v.verifyConnect.channelCount = ENET_HOST_TO_NET_32(static_cast<uint32_t>(channels_of(host, r)));
    v.verifyConnect.incomingBandwidth = ENET_HOST_TO_NET_32(host->incomingBandwidth);
    v.verifyConnect.outgoingBandwidth = ENET_HOST_TO_NET_32(host->outgoingBandwidth);
    // These fields stay in network order from the request, so they are copied without a byte swap,
    // as is the connect id.
    v.verifyConnect.packetThrottleInterval = r.packetThrottleInterval;
    v.verifyConnect.packetThrottleAcceleration = r.packetThrottleAcceleration;
    v.verifyConnect.packetThrottleDeceleration = r.packetThrottleDeceleration;
    v.verifyConnect.connectID = r.connectID;
    return v;
}

// The answer is range coded straight into the space after the header and kept only when strictly
// shorter; with no coder, or no gain, the plain 44 bytes are copied.
void net_handshake_send(ENetHost* host, void* coder, NetHandshake* h, NetHandshakeIO* io) {
    ENetProtocol v = net_handshake_answer_of(host, *h);
    constexpr size_t size = sizeof(ENetProtocolVerifyConnect);
    enet_uint8* d = io->answer[io->queued];
    enet_uint8* body = d + sizeof(ENetProtocolHeader);
    ENetBuffer in{&v, size};
    size_t packed = coder ? enet_range_coder_compress(coder, &in, 1, size, body, size) : 0;
    uint16_t peer_id = ENET_NET_TO_HOST_16(h->request.outgoingPeerID);
    uint16_t flags = ENET_PROTOCOL_HEADER_FLAG_SENT_TIME;
    if (packed > 0 && packed < size) {
        flags |= ENET_PROTOCOL_HEADER_FLAG_COMPRESSED;
    } else {
        packed = size;
        memcpy(body, &v, size);
    }
    // The session bits go in only under a real peer id, below ENET_PROTOCOL_MAXIMUM_PEER_ID.
    if (peer_id < ENET_PROTOCOL_MAXIMUM_PEER_ID)
        flags |= static_cast<uint16_t>(h->session_in << ENET_PROTOCOL_HEADER_SESSION_SHIFT);
    const uint32_t now = host->serviceTime;
    ENetProtocolHeader head;
    head.peerID = ENET_HOST_TO_NET_16(static_cast<uint16_t>(peer_id | flags));
    head.sentTime = ENET_HOST_TO_NET_16(static_cast<uint16_t>(now & 0xFFFF));
    memcpy(d, &head, sizeof(head));
    sockaddr_in& to = io->to[io->queued];
    to = sockaddr_in{};
    to.sin_family = AF_INET;
    to.sin_port = ENET_HOST_TO_NET_16(h->port);
    to.sin_addr.s_addr = h->host;
    io->out_iov[io->queued] = iovec{d, sizeof(head) + packed};
    io->queued++;
    // The last 8 send times kept: sent_count % 8 picks the place, so the ninth sending (count 8)
    // overwrites sent[0]; sent_count keeps counting.
    h->sent[h->sent_count % 8] = static_cast<uint16_t>(now & 0xFFFF);
    h->sent_count++;
    h->last_sent = now;
    // Counted in the host's totals as ENet counts its own sends.
    host->totalSentData += static_cast<enet_uint32>(sizeof(head) + packed);
    host->totalSentPackets++;
    // Flushing at a full batch keeps queued below NET_HANDSHAKE_BATCH, which the answer, to and
    // out_iov indexes rely on.
    if (io->queued == NET_HANDSHAKE_BATCH) net_handshake_flush(io);
}

// ---- the requests' socket, and the batches -------------------------------------

void net_handshake_open_socket(ENetHost* host, NetHandshakeIO* io, int buffer) {
    // Set before trying, so on any failure requests stays -1 and answers go out from ENet's own
    // socket.
    io->requests = -1;
    io->answers = static_cast<int>(host->socket);
    io->queued = 0;
    const int enet_fd = static_cast<int>(host->socket);
    const char* step = "";
    int fd = -1;
    int on = 1, off = 0;
    sockaddr_in at{};
    socklen_t at_size = sizeof(at);
    // Datagrams whose first two bytes (the header's peer id field, in
    // network order) name peer id 0xFFF go to the group's second socket (the
    // requests'), all others to its first (ENet's); one too short to hold
    // the field stops the filter, which then answers 0.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 0),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, ENET_PROTOCOL_MAXIMUM_PEER_ID),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ENET_PROTOCOL_MAXIMUM_PEER_ID, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 1),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
    static_assert((ENET_PROTOCOL_MAXIMUM_PEER_ID & (ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK)) == 0,
                  "the peer id field's id bits are the low twelve");
    // (Only sockets of this user that ask for it may share the port; ENet's
    // own hosts never do, so a second host on the port still fails.)
    if (getsockname(enet_fd, reinterpret_cast<sockaddr*>(&at), &at_size) != 0 || at.sin_family != AF_INET) {
        step = "reading the host's address";
    } else if (setsockopt(enet_fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != 0) {
        step = "sharing the port";
    } else if ((fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) < 0) {
        step = "making a socket";
    } else if (setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != 0) {
        step = "sharing the port";
    } else if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof(at)) != 0) {
        step = "binding the port";
    } else if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &filter, sizeof(filter)) != 0) {
        step = "filtering the port";
    } else {
        // SO_RCVBUFFORCE needs privilege; without it the plain option is tried, and its size is
        // capped by the kernel. Both results are ignored.
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer)) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
        int send = ENET_HOST_SEND_BUFFER_SIZE;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send, sizeof(send));
        // Answers leave from the requests' socket too, which is bound to the same address and
        // port.
        io->requests = io->answers = fd;
        return;
    }
    // errno is saved before close and setsockopt can change it.
    const int why = errno;
    if (fd >= 0) close(fd);
    // Undoes the sharing on ENet's socket so no other socket can join its port later.
    setsockopt(enet_fd, SOL_SOCKET, SO_REUSEPORT, &off, sizeof(off));
    qel_log("net: connect requests share the host's socket (%s: %s): a flood of them may cost players their "
            "datagrams\n",
            step, strerror(why));
}

// Only the requests' socket is closed: answers may be ENet's socket, which ENet closes.
void net_handshake_close_socket(NetHandshakeIO* io) {
    if (io->requests >= 0) close(io->requests);
    io->requests = io->answers = -1;
    io->queued = 0;
}

namespace {

// One datagram of a batch: its address and its one buffer.
void one_datagram(mmsghdr* d, sockaddr_in* address, iovec* buffer) {
    // Reset each time because recvmmsg writes back msg_namelen, msg_flags and msg_len.
    d->msg_hdr = msghdr{};
    d->msg_hdr.msg_name = address;
    d->msg_hdr.msg_namelen = sizeof(*address);
    d->msg_hdr.msg_iov = buffer;
    d->msg_hdr.msg_iovlen = 1;
    d->msg_len = 0;
}

}  // namespace

int net_handshake_read(NetHandshakeIO* io) {
    if (io->requests < 0) return 0;
    for (int i = 0; i < NET_HANDSHAKE_BATCH; i++) {
        io->in_iov[i] = iovec{io->data[i], sizeof(io->data[i])};
        one_datagram(&io->in[i], &io->from[i], &io->in_iov[i]);
    }
    // MSG_DONTWAIT returns at once from an empty socket; errors return 0 as an empty socket does.
    int n = recvmmsg(io->requests, io->in, NET_HANDSHAKE_BATCH, MSG_DONTWAIT, nullptr);
    if (n <= 0) return 0;
    // A datagram cut at REQUEST_ROOM, or one whose address is not IPv4-sized, gets length 0, so
    // callers skip it while positions still match from[i] and data[i].
    for (int i = 0; i < n; i++)
        if ((io->in[i].msg_hdr.msg_flags & MSG_TRUNC) || io->in[i].msg_hdr.msg_namelen != sizeof(sockaddr_in))
            io->in[i].msg_len = 0;
    return n;
}

void net_handshake_flush(NetHandshakeIO* io) {
    if (io->queued == 0) return;
    for (int i = 0; i < io->queued; i++) one_datagram(&io->out[i], &io->to[i], &io->out_iov[i]);
    // What the socket will not take now is dropped, as ENet drops a datagram
    // its socket would block on.
    for (int done = 0; done < io->queued;) {
        // sendmmsg may send fewer than asked, so the loop resumes from the first unsent one.
        int n = sendmmsg(io->answers, io->out + done, static_cast<unsigned>(io->queued - done), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            // On EAGAIN the rest of the batch is dropped; on any other error the datagram at done
            // is passed over and the next tried.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) done++;  // that one's address refused: the next
            else break;
            continue;
        }
        done += n;
    }
    // Queued answers not sent are forgotten; a timer resend or a repeated request queues them
    // again.
    io->queued = 0;
}

// ---- the connection, as ENet's handle_connect builds it ----------------------------

bool net_handshake_place(ENetHost* host, ENetPeer* e, const NetHandshake& h, NetGuardPeer* g, int32_t now) {
    const ENetProtocolConnect& r = h.request;
    size_t count = channels_of(host, r);
    // Allocation comes first, so a failure here returns with e untouched.
    auto* channels = static_cast<ENetChannel*>(enet_malloc(count * sizeof(ENetChannel)));
    if (!channels) return false;
    e->channels = channels;
    e->channelCount = count;
    e->state = ENET_PEER_STATE_ACKNOWLEDGING_CONNECT;
    e->connectID = r.connectID;
    e->address.host = h.host;
    e->address.port = h.port;
    e->outgoingPeerID = ENET_NET_TO_HOST_16(r.outgoingPeerID);
    e->incomingBandwidth = ENET_NET_TO_HOST_32(r.incomingBandwidth);
    e->outgoingBandwidth = ENET_NET_TO_HOST_32(r.outgoingBandwidth);
    e->packetThrottleInterval = ENET_NET_TO_HOST_32(r.packetThrottleInterval);
    e->packetThrottleAcceleration = ENET_NET_TO_HOST_32(r.packetThrottleAcceleration);
    e->packetThrottleDeceleration = ENET_NET_TO_HOST_32(r.packetThrottleDeceleration);
    e->eventData = ENET_NET_TO_HOST_32(r.data);
    // The session told as incoming is the one the host writes in its headers to this peer, as
    // net_handshake_send does.
    e->outgoingSessionID = h.session_in;
    e->incomingSessionID = h.session_out;
    for (size_t i = 0; i < count; i++) {
        ENetChannel* c = &channels[i];
        c->outgoingReliableSequenceNumber = 0;
        c->outgoingUnreliableSequenceNumber = 0;
        c->incomingReliableSequenceNumber = 0;
        c->incomingUnreliableSequenceNumber = 0;
        enet_list_clear(&c->incomingReliableCommands);
        enet_list_clear(&c->incomingUnreliableCommands);
        c->usedReliableWindows = 0;
        memset(c->reliableWindows, 0, sizeof(c->reliableWindows));
    }
    e->mtu = clamp_mtu(ENET_NET_TO_HOST_32(r.mtu));
    // Both zero give the largest window, one zero takes the other through max, both set take the
    // smaller; e.g. host 0 and peer 131,072 give 2 * 4,096 = 8,192 before clamping.
    if (host->outgoingBandwidth == 0 && e->incomingBandwidth == 0)
        e->windowSize = ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE;
    else if (host->outgoingBandwidth == 0 || e->incomingBandwidth == 0)
        e->windowSize = (std::max(host->outgoingBandwidth, e->incomingBandwidth) / ENET_PEER_WINDOW_SIZE_SCALE) *
                        ENET_PROTOCOL_MINIMUM_WINDOW_SIZE;
    else
        e->windowSize = (std::min(host->outgoingBandwidth, e->incomingBandwidth) / ENET_PEER_WINDOW_SIZE_SCALE) *
                        ENET_PROTOCOL_MINIMUM_WINDOW_SIZE;
    e->windowSize = clamp_window(e->windowSize);
    // The answer, numbered as it went out, and already sent: ENet's own
    // reading of the acknowledgement takes it off and connects.
    e->outgoingReliableSequenceNumber = static_cast<enet_uint16>(h.answer - 1);
    ENetProtocol v = net_handshake_answer_of(host, h);
    ENetOutgoingCommand* o = enet_peer_queue_outgoing_command(e, &v, nullptr, 0, 0);
    if (!o) {
        enet_peer_reset(e);
        return false;
    }
    // Marked as sent once and moved to the sent list with the last send time, so ENet does not
    // send it again now and times it out from when it really went.
    o->sendAttempts = 1;
    o->roundTripTimeout = e->roundTripTime + 4 * e->roundTripTimeVariance;
    o->roundTripTimeoutLimit = e->timeoutLimit * o->roundTripTimeout;
    o->sentTime = h.last_sent;
    enet_list_remove(&o->outgoingCommandList);
    enet_list_insert(enet_list_end(&e->sentReliableCommands), o);
    e->nextTimeout = o->sentTime + o->roundTripTimeout;

    *g = NetGuardPeer();
    g->known = 1;
    g->connect_id = e->connectID;
    g->high = net_guard_request_number(&r);
    g->since = now;
    g->answer = h.answer;
    // Up to 8 send times are copied; answer_count keeps the full count.
    int n = std::min<int>(h.sent_count, 8);
    for (int i = 0; i < n; i++) g->answer_sent[i] = h.sent[i];
    g->answer_count = h.sent_count;
    return true;
}
