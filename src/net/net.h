// net: the match's network endpoints over ENet (one channel, reliable UDP).
//
// Game code never touches ENet: it queues messages with Net::send, calls the
// endpoint's loop once a frame (which services ENet, fills the inbox and sends
// the outbox) and drains the inbox with Net::poll.
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <memory>  // unique_ptr
#include <string>
#include <unordered_map>
#include <utility>  // pair
#include <vector>

#include "net/net_guard.h"
#include "net/net_handshake.h"
#include "ruvezor/util/qel_log.h"  // QelLogLimit

// Connect data of every client and disconnect data of every refusal.
constexpr int NET_VERSION = 12;
constexpr int NET_CHANNELS = 1;
// Connections a host takes. ENet keeps a slot for each, and a few more for
// connections on their way out; handshakes under way are held outside them
// (net_handshake.h), as many as NET_MAX_HANDSHAKES.
constexpr int NET_MAX_CONNECTIONS = 256;
constexpr int NET_HOST_SPARE_SLOTS = 16;
constexpr uint32_t NET_MAX_HANDSHAKES = NET_HANDSHAKE_RECORDS;
// The datagrams a host's socket may hold between two reads, and the passes
// of ENet's (256 datagrams each) one host loop makes while more wait.
constexpr int NET_HOST_SOCKET_BUFFER = 4 << 20;
constexpr int NET_HOST_DRAIN_PASSES = 32;
// The largest packet ENet will gather from its fragments: a packed packet
// is cut at the wire limit (NET_PACK_SIZE), so a peer that starts a larger
// one is not one of the game's, and ENet's own default would hold 32 MB for
// it.
constexpr size_t NET_MAX_PACKET = 64u << 10;
// What ENet may hold for one connection, out of order or delivered and not
// read yet, in packet bytes (ENet's own default is 32 MB a connection): twice
// what the datagram guard lets wait out of order, so the next packet always
// has room.
constexpr size_t NET_HOST_WAITING = 2 * NET_GUARD_HOLD_BYTES_HOST;
constexpr size_t NET_CLIENT_WAITING = 2 * NET_GUARD_HOLD_BYTES_CLIENT;
// A connection counts as lost when a datagram went unacknowledged through
// resends whose wait grew to LIMIT times the first, and MIN_MS passed since;
// or when MAX_MS passed whatever the resends.
constexpr int NET_TIMEOUT_LIMIT = 32;
constexpr int NET_TIMEOUT_MIN_MS = 15000;
constexpr int NET_TIMEOUT_MAX_MS = 30000;
// A client that has heard nothing at all from its host for this long (game
// clock) counts the host as gone: a live host answers every datagram and
// pings an idle link twice a second, so only a dead host or a broken link is
// this quiet. Longer than the stalls a link comes back from.
constexpr int NET_CLIENT_SILENCE_MS = 8000;
// The most of one wait between two loops of a client that counts towards
// that silence. A longer wait is the client held up (a machine busy with
// others, a long frame): the host's datagrams wait unread meanwhile, and a
// host that was held up with it had nothing to send. Either way the client
// has to listen before it may call the host gone.
constexpr int NET_CLIENT_LISTEN_GAP_MS = 500;

// One message, copied by value.
struct NetMessage {
    // The members' own initialisers are the whole of a new message. Without a
    // constructor of its own, `emplace_back()` would zero all 136 bytes first,
    // once for every item of a sync pass.
    NetMessage() {}
    std::string uid;    // sender (host inbox) or addressee (host outbox); "" = all / the host
    std::string name;   // display name of the peer, from get_name(uid)
    std::string type;   // at most 15 characters on the wire
    std::string value;  // any bytes, zero bytes included
    int32_t reliable = 0;  // lowest bit: reliable ENet packet
    int32_t spare = 0;
};

// One ENet connection; owned by the endpoint's peer list.
struct NetPeer {
    int32_t active = 1;
    int32_t joined = 0;        // admitted (host) or challenge answered (client)
    ENetPeer* peer = nullptr;
    std::string uid;           // remote account id (host side)
    std::string name;          // remote display name (host side)
    std::string challenge;     // decimal challenge sent to this peer (host side)
    std::string token;         // expected (host) or computed (client) join token
    // Host side only: the guards against a peer that hogs a slot or the
    // host's memory.
    int32_t since = 0;         // timer (ms) at connect, or at refusal
    // Full resend of the world (after "join", "rejoin" or "refresh"): 0 none,
    // 1 asked (going out with the next loop), 2 in flight until every
    // reliable packet up to resend_mark is acknowledged.
    int32_t resend = 0;
    int32_t resend_again = 0;  // another "refresh" came while one was under way
    uint32_t resend_loop = 0;  // the host loop in which it was asked
    uint16_t resend_mark = 0;  // reliable sequence number of its last packet
    int32_t replaced = 0;      // a newer connection of its uid was admitted
    int32_t ignored = 0;       // packets dropped since it was refused or replaced
    // Its backlog at most: as last counted, plus what was queued for it
    // since (acknowledgements only lower it). Counting walks every record of
    // its output, thousands for a connection far behind, so the host counts
    // only when this bound leaves no room, and now and then during a resend.
    // over: a message would have passed the bound and was not queued; the
    // connection goes at the end of the loop, and waiting then holds what
    // would have waited.
    size_t waiting = 0;
    int32_t over = 0;
    uint32_t counted_loop = 0;   // the host loop of the last count
    uint32_t resend_looked = 0;  // the host loop that last looked whether its resend is still out
    int32_t burst_at = 0;      // timer (ms) when its current second of messages began
    int32_t burst = 0;         // messages it sent in that second
    int32_t spell_at = 0;      // the same over ten seconds
    int32_t spell = 0;
    int32_t bytes_at = 0;      // timer (ms) when its current ten seconds of message bytes began
    int32_t bytes = 0;         // bytes of the messages it sent in them, unpacked
    int32_t datagrams_at = 0;  // the same for the datagrams ENet took as its own
    int32_t datagrams = 0;
    int32_t flooded = 0;       // past a budget: ignored until dropped at the end of the service
    // (host side) packets with a wrong token dropped before it joined: one
    // that never sends the right one (a player with another key) is
    // refused when its join wait ends, and the line says why.
    int32_t wrong_tokens = 0;
    int32_t forged = 0;        // (client side) datagrams in the host's name dropped as forged, not yet logged

    // ---- host side: what its address is charged (NetServer's per-address budgets) ----
    // Its admission came while another connection of its address had a
    // resend of the world under way: its own waits (resend_again). The world
    // sync, reading its "join", takes the hold (NetServer::take_held_join)
    // and does not answer it; the resend is then asked for with a "refresh"
    // notice when its turn comes. A hold still here then is dropped instead.
    int32_t join_resend_held = 0;

    // ---- client side: what the host's end of the connection has reached ----
    NetGuardPeer guard;

    // ---- the connection's secret, in every packet the host sends it ----
    // Host side: drawn at connect (never 0). Client side: what the host's
    // challenge carried; 0 from a host that writes none, whose packets are
    // then judged by their numbers alone.
    uint64_t secret = 0;
};

class Net {
public:
    int32_t opened = 0;  // 1 while an ENet host exists
    int32_t closed = 0;  // 1 once a connection ended: nothing is queued any more
    int32_t lag = 0;     // smoothed round-trip time in ms (client)
    std::string uid;
    std::string name;
    std::string key;     // join key
    std::vector<NetMessage> inbox;
    int32_t inbox_cursor = 0;
    std::vector<NetMessage> outbox;
    std::vector<std::string> outbox_room;  // values of sent messages, whose room queue() reuses
    size_t outbox_taken = 0;  // queue() calls since the outbox was last sent
    size_t outbox_most = 0;   // the most of those between two sends: the room kept
    std::string host;
    int32_t port = 0;
    ENetHost* enet_host = nullptr;
    std::vector<NetPeer*> peers;

    Net() = default;
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    virtual void open();
    virtual void loop(int timeout_ms);
    virtual void deinit();
    virtual std::string get_name(const std::string& uid);
    virtual int is_local();
    virtual int count_peers();
    // Whether the "join" or "rejoin" of uid must not be answered with the
    // world now: a host sends it later, as a "refresh" (NetServer).
    virtual bool take_held_join(const std::string& uid) { return false; }
    virtual ~Net();
    // As open(), and says whether it worked: false when no host could be made.
    // Neither ends the program: a failed endpoint stays closed with the reason
    // logged, and its caller decides.
    virtual bool open_checked();

    void init(const std::string& host, int port, const std::string& uid,
              const std::string& name, const std::string& key);
    // Queues for the next loop; nothing leaves before it. A closed endpoint
    // would never send it, so it queues nothing.
    void send(const std::string& uid, const std::string& type, std::string value, int reliable);
    // The same for len raw bytes, copied into a queued message whose room is
    // reused from messages sent before (see outbox_sent).
    void send(const std::string& uid, const std::string& type, const char* data, size_t len, int reliable);
    // Empties the outbox after its messages went out, keeping the room of
    // their values for the next sends: a host queues thousands of item
    // records every second.
    void outbox_sent();
    // Chat form: everybody, type "message".
    void send(const std::string& value, int reliable);
    // A queued message for `to` of `type`, its value still to be filled: it
    // holds the room (and old bytes) of a value sent before, so a caller
    // that writes the value in place allocates nothing. On a closed
    // endpoint a scratch message that is never sent.
    NetMessage& queue(const std::string& to, const std::string& type, int reliable);
    // Appends to the inbox (arriving messages and the endpoint's own notices).
    void receive(const std::string& uid, const std::string& type, const std::string& value);
    // 1 and the next message, or 0 when the inbox is empty.
    int poll(NetMessage* out);
    // The message the next poll gives, null when none waits.
    const NetMessage* peek() const;
    // Messages in the inbox not polled yet.
    size_t unread() const;
};

// An endpoint over an ENet host.
class NetENet : public Net {
public:
    void deinit() override;
    std::string get_name(const std::string& uid) override;
    int count_peers() override;
    // Closes an endpoint that is still open.
    ~NetENet() override;

protected:
    // deinit's work, callable from the destructor (no virtual dispatch there).
    void close_host();
    // Sends packed bytes on channel 0; never queues an empty packet.
    static void send_packet(ENetPeer* peer, const std::string& packed, int reliable);
    // How long a connection waits for acknowledgements before it counts as
    // lost: a link that stalls for a few seconds must not end the match.
    static void set_patience(ENetPeer* peer);
    // Hands every waiting event to `handle`, waiting at most timeout_ms for
    // the first; a received packet is freed once `handle` has seen it. An
    // empty one is not handed on: no end sends one, and the datagram guard
    // keeps a number taken with it. With `more`, stops before an event once
    // it answers false.
    template <typename F>
    void service(int timeout_ms, F handle) {
        service(timeout_ms, handle, [] { return true; });
    }
    template <typename F, typename M>
    void service(int timeout_ms, F handle, M more) {
        ENetEvent ev;
        enet_uint32 wait = timeout_ms > 0 ? static_cast<enet_uint32>(timeout_ms) : 0;
        while (more() && enet_host_service(enet_host, &ev, wait) > 0) {
            wait = 0;
            if (ev.type != ENET_EVENT_TYPE_RECEIVE || ev.packet->dataLength > 0) handle(ev);
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
        }
    }
};

// The endpoint of a player who joins a match.
class NetClient : public NetENet {
public:
    // Packets one loop takes from the host, and the most that wait unread in
    // the inbox: the game handles a bounded number each frame (a refresh of
    // the whole world fits), and what a host sends faster than that waits
    // in ENet, whose own bound holds the host back, rather than here.
    size_t max_inbox = 16384;
    // The same for the bytes of their values: a host's packet of a kilobyte
    // unpacks to 64 KiB, and the count alone let a host that sent 17 MB have
    // a gigabyte wait here. A refresh of the whole world is about 5 MB.
    size_t max_inbox_bytes = 32u << 20;

    void open() override;
    bool open_checked() override;  // false also when the host name does not resolve
    void loop(int timeout_ms) override;
    ~NetClient() override;

    // Opens the endpoint: no_host when ENet cannot make one (or the port is
    // out of range), no_peer when the host name does not resolve (the
    // endpoint then reports "disconnect").
    enum class Start { ok, no_host, no_peer };
    Start start();

private:
    QelLogLimit malformed_log{"net", "malformed packets from the host were not logged"};
    QelPerSecond forged_log{1};
    int32_t heard_at = 0;         // game clock when the host was last heard (or the call began)
    int32_t listened_at = 0;      // game clock of the last look at the host's silence
    int32_t silent_ms = 0;        // silence since heard_at that this client spent listening
    enet_uint32 heard_enet = 0;   // ENet's receive time of the host at that moment
    void handle_packet(const ENetPacket* packet);
    void send_outbox();
    // What comes in the host's name is looked at before ENet takes it.
    static int ENET_CALLBACK intercept(ENetHost* host, ENetEvent* event);
    // True, with the host's end told, once the host has been silent too
    // long; `heard`: this loop had an event of it.
    bool host_gone(bool heard);
    // The look at each packet in the host's name before ENet takes its number.
    static bool packet_fits(void* owner, const ENetPeer* e, const uint8_t* data, size_t size);
};

// A client whose own process hosts the match: the world is shared.
class NetLocal : public NetClient {
public:
    int is_local() override;
    ~NetLocal() override;
};

// The endpoint of the process that hosts a match.
class NetServer : public NetENet {
public:
    // Guards against hostile peers (tests narrow them):
    // a connection that has not joined (answered the challenge) within this
    // time is dropped; a refused one that has not gone by then as well;
    int32_t join_wait_ms = 5000;
    // connections from one IP address beyond this many are turned away;
    int32_t max_per_address = 8;
    // a connection whose output waiting for its acknowledgement (data and
    // ENet's own bookkeeping) passes this many bytes is dropped.
    size_t max_unacked = 4u << 20;
    // The message budgets sit above the most the match controls send: a
    // deploy sends one command for each item selected (4,095 at most, a
    // whole world) and takes a press and a release of the pointer, ten a
    // second at the fastest and fifty in ten seconds kept up. No player of
    // ours reaches them. A connection past one is dropped, and its address
    // may dial again at once.
    // A connection that sends more than this many messages within one
    // second is dropped (ten deploys, and room for two more of pings and
    // the mods' messages);
    int32_t max_per_second = 12 * 4096;
    // and more than this many within ten seconds (fifty, and room for six);
    int32_t max_per_ten_seconds = 56 * 4096;
    // a connection whose messages, unpacked, pass this many bytes within ten
    // seconds is dropped: a packet of a kilobyte unpacks to 64 KiB, and the
    // commands of the ten-second budget are at most 128 bytes each;
    int32_t max_bytes_per_ten_seconds = 32 << 20;
    // a connection that sends more than this many datagrams within one
    // second is dropped before ENet decodes the rest: ENet packs at most 32
    // commands in one, and the ten deploys of a second made about 1,500 with
    // their acknowledgements. Only datagrams that ENet takes as the
    // connection's own count: one that merely names it (from a forged source
    // address) is not its doing.
    int32_t max_datagrams_per_second = 8192;
    // An address whose connections are admitted more than this many times
    // within ten seconds is turned away for flood_wait_ms: every admission
    // costs a resend of the whole world, megabytes and a frame of the host's
    // time.
    int32_t max_joins_per_ten_seconds = 16;
    int32_t flood_wait_ms = 30000;
    // A full resend of the world that is not being acknowledged any more
    // holds the next one of its address at most this long.
    int32_t resend_hold_ms = 3000;
    // Handshakes under way (answered, their acknowledgement not back): at
    // most this many are held (a power of two; read when the host opens),
    // the oldest replaced by a new request, but never before it had
    // half_open_keep_ms to finish (a real peer does within its round trip):
    // a request that would replace a younger one goes unanswered, and its
    // peer asks again.
    uint32_t max_half_open = NET_MAX_HANDSHAKES;
    int32_t half_open_keep_ms = 1000;

    void open() override;
    bool open_checked() override;  // false when the port cannot be bound
    void loop(int timeout_ms) override;
    void deinit() override;
    ~NetServer() override;

    // ---- Per address (IPv4, any port) ------------------------------------
    // One address may hold max_per_address connections, and each of them
    // keeping within its own budgets made the host's loop take most of a
    // core. So all connections of one address together get about what one
    // connection gets: each connection's messages, their bytes and its
    // datagrams past its share of a budget (the budget over max_per_address)
    // count for its address too, and the connection that takes its address
    // past the budget goes as one past its own does (dropped; the address
    // may dial again at once, and nothing is refused). A connection that
    // keeps within its share is never charged: a player behind the same
    // address as a flood plays on, and datagrams a forger adds to one
    // connection's count cost no other connection anything. At most twice a
    // budget (max_per_address connections within their shares, and the
    // address's own budget) is handled from one address in a window, and no
    // household of players comes near a share: a whole-world deploy is 4,095
    // messages, a share of the one-second budget 6,144.
    // What waits for an address's connections' acknowledgements is bounded
    // the same way (max_unacked past the shares; the connection with the
    // most waiting goes), and of their full resends of the world one at a
    // time is under way: the others wait for it and then come as "refresh".
    //
    // Whether the "join" or "rejoin" of uid's connection must not be
    // answered with a resend now (its resend waits for its address's turn
    // and will be asked for with "refresh"). Answers true once per such
    // connection: the world sync asks it for each join it sees.
    bool take_held_join(const std::string& uid) override;

    // Bytes of p's output not yet acknowledged; *resend_pending tells
    // whether its full resend in flight still is.
    static size_t backlog(const NetPeer* p, bool* resend_pending);
    // Bytes a packet of `size` adds to the backlog of the connection of e
    // until acknowledged, at most: its data and ENet's record of each fragment.
    static size_t packet_cost(const ENetPeer* e, size_t size);
    // Counts p's backlog now.
    void count_backlog(NetPeer* p);

    // The handshake under way or over of a request from host:port (network
    // order, as ENet keeps addresses), or null; and the room the records take.
    const NetHandshake* handshake_of(uint32_t host, uint16_t port, uint32_t connect_id);
    size_t handshake_bytes() const { return handshakes.bytes(); }
    // What the guard follows of the connection in ENet's slot e.
    const NetGuardPeer& guard_of(const ENetPeer* e) const { return guards[static_cast<size_t>(e - enet_host->peers)]; }

private:
    uint32_t loops = 0;            // loop calls so far
    int32_t cap_logged = 0;        // a refusal at the address cap was logged
    int32_t cap_logged_at = 0;     // timer when one was last logged
    int32_t cap_unlogged = 0;      // refusals at the cap since then, not logged one by one
    std::vector<std::pair<uint32_t, int32_t>> flooders;  // address, timer of its last flood drop
    struct Joins {
        uint32_t address;
        int32_t at;     // timer (ms) when its current ten seconds began
        int32_t count;  // admissions in them
    };
    std::vector<Joins> joins;  // addresses admitted within the last ten seconds
    QelLogLimit flooder_log{"net", "connections from a flooding address were turned away", 1};

    void on_connect(ENetPeer* peer, uint32_t data);
    void on_disconnect(ENetPeer* peer);
    void on_receive(ENetPeer* peer, const ENetPacket* packet);
    void refuse(NetPeer* p, const char* why);
    void drop(NetPeer* p, const char* why);
    void drop_flooder(NetPeer* p, const char* why);
    bool flooded_lately(const ENetAddress& a);
    bool joins_over(const ENetAddress& a, int32_t now);
    void refuse_flooder(const ENetAddress& a);
    static int ENET_CALLBACK intercept(ENetHost* host, ENetEvent* event);

    // ---- datagrams in a connection's name, and handshakes that never end ----
    std::vector<NetGuardPeer> guards;  // per ENet slot: what the connection in it has reached
    NetHandshakes handshakes;  // under way, outside ENet's slots
    void* answer_coder = nullptr;  // ENet's range coder, for the answers the host sends itself
    uint32_t free_hint = 0;        // a slot that was free when last looked at
    uint32_t resend_second = 0;    // the ENet second the resends below were counted in
    int32_t resends = 0;           // on the timer
    int32_t reanswers = 0;         // to requests asked again
    // Answer numbers: random, drawn from the system a page at a time.
    uint16_t numbers[2048] = {};
    size_t numbers_left = 0;
    // Connections whose slot is not the one their peer was told (a slot
    // free when a request was answered may be taken when its acknowledgement
    // comes): their datagrams' header names the slot told, rewritten to their
    // own before ENet and the guard read it. By address, port and slot told.
    struct Moved {
        uint32_t slot;
        uint32_t connect_id;
    };
    std::unordered_map<uint64_t, Moved> moved;
    std::vector<uint16_t> told_of;  // per slot: the id its connection's peer was told
    // Handshakes let go, to be told once ENet's service is over (a datagram
    // sent in the middle of it would overwrite the one ENet is reading).
    struct Told {
        ENetAddress address;
        uint16_t peer_id;  // the peer's own id of the connection, and its session
        uint8_t session;
        uint16_t number;  // the next own-channel number of the connection
        uint32_t data;    // the disconnect's data
    };
    std::vector<Told> to_tell;
    int32_t half_open_gone = 0;     // handshakes let go since the last line said so
    int32_t requests_turned = 0;    // requests turned away since the last line said so
    int32_t forged_datagrams = 0;   // forged datagrams in a connection's name since the last line said so
    // The counts above are said in a line a second each, when not zero.
    QelPerSecond half_open_log{1};
    QelPerSecond turned_log{1};
    QelPerSecond forged_datagram_log{1};
    QelLogLimit forged_log{"net", "packets with a wrong token were not logged", 1};
    QelLogLimit malformed_log{"net", "malformed packets were not logged", 1};
    const char* misfit = nullptr;  // why the last packet looked at was not its connection's own
    void log_misfit(const NetPeer* p, int32_t now);
    QelLogLimit notice_log{"net", "messages of a player's own types were not logged", 1};
    // The requests' socket and batches (net_handshake.h); requests are read
    // from it at the start of each loop and while it waits.
    std::unique_ptr<NetHandshakeIO> io;
    // The last loop left requests in their socket (more than the host
    // reads): requests asked again are not answered again until it does not.
    bool requests_backlogged = false;
    void take_request(uint16_t field);
    bool answer_requests();
    bool wait_readable(int timeout_ms);
    void answer_request(const ENetProtocolConnect* request);
    enum class Finish { none, placed, ended };  // what an acknowledgement did to the handshakes held
    Finish finish_handshake(uint16_t field);
    uint16_t next_number();
    ENetPeer* free_slot(uint32_t prefer);
    void rewrite_moved();
    void let_go_record(NetHandshake* h);
    void let_go_half_open(ENetPeer* e);
    void watch_half_open();
    void resend_answers();
    void count_second(uint32_t now);
    bool reanswer(uint32_t now);
    void tell_let_go();
    static void note_answer(void* owner, size_t slot, uint16_t number, uint16_t sent);
    static bool packet_fits(void* owner, const ENetPeer* e, const uint8_t* data, size_t size);
    bool readable() const;
    void grow_socket_buffer();
    QelLogLimit full_log{"net", "connections refused on a full host were not logged", 1};
    void refuse_full(const ENetAddress& a);

    void forget(NetPeer* p);
    void forget_messages(const NetPeer* p);
    void watch_peers();
    void send_outbox();

    // ---- Per address (see above) ----
    struct AddressLoad {
        int32_t burst_at = 0, burst = 0;          // charged messages in its current second
        int32_t spell_at = 0, spell = 0;          // the same over ten seconds
        int32_t bytes_at = 0, bytes = 0;          // charged message bytes over ten seconds
        int32_t datagrams_at = 0, datagrams = 0;  // charged datagrams in its current second
    };
    std::unordered_map<uint32_t, AddressLoad> address_loads;
    std::vector<uint32_t> address_backlogs;  // scratch of watch_address_backlogs
    AddressLoad& load_of(const ENetPeer* e);
    // Charges p's address with what took p's count (now `after`, `add` of
    // it just now) past its share of `most`; true once the address passed it.
    bool address_over(int32_t now, int32_t window_ms, int32_t most, int32_t after, int32_t add, int32_t* at,
                      int32_t* count);
    // The same for one more datagram of p (after its own count); marks p.
    bool address_datagrams_over(NetPeer* p, int32_t now);
    // Why p, marked in ENet's look at its datagrams, goes.
    void drop_marked(NetPeer* p);
    // Another admitted connection of p's address has a resend under way.
    bool address_resending(const NetPeer* p) const;
    // Starts the resends that waited for their address's turn.
    void start_waiting_resends();
    // Drops connections while their address's backlog is past its bound;
    // true when it dropped one.
    bool watch_address_backlogs();
    void forget_idle_addresses(int32_t now);
};

// An account id as packets and the world carry it: header fields and user
// items hold 15 characters, and a host (and the web server that hands out
// join tokens for it) knows a player by the first 15 characters of the id.
// Two accounts whose ids begin with the same 15 are one player there. Every
// id put into a packet or a user item, and every id compared with one, goes
// through here.
constexpr size_t NET_UID_MAX = 15;
std::string net_uid(const std::string& account_id);

// Types a player's endpoint puts into its own inbox ("connect", "disconnect",
// "error"): a host never sends them, nor its "challenge" more than once.
bool net_client_notice(const char* type);

// Number of connections whose uid equals the given one.
int _count_uid(NetServer* server, const std::string& uid);

// Join tokens: the first 15 lowercase hex digits of MD5(a "|" b), and of
// MD5(mk_token2(a, b) "|" c). Both results live in one static buffer that the
// next call overwrites.
const char* mk_token2(const char* a, const char* b);
const char* mk_token3(const char* a, const char* b, const char* c);
