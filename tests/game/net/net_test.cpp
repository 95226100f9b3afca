// Endpoints: queues, and host and client talking over real ENet on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>   // htons, htonl
#include <netinet/in.h>  // in_pktinfo
#include <sys/socket.h>
#include <unistd.h>      // close

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/net.h"
#include "net/net_guard.h"
#include "net/net_pack.h"
#include "ruvezor/util/qel_driver.h"
#include "z2_forge.h"
#include "z2_relay.h"
#include "z2_test_util.h"  // kHangMs

namespace {

using Clock = std::chrono::steady_clock;
using Types = std::vector<std::string>;

int ms_since(Clock::time_point t) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Closing an endpoint reads the game clock once, and once more for each pass
// of its wait for answers: counting the readings a close makes tells whether
// it waited, however slow the machine. (A host also reads it to time its
// peers: only what `run` does is counted.)
bool counting = false;
int clock_reads = 0;
uint64_t frozen_at = 0;  // while set, the game clock stands still there
uint64_t counted_clock() {
    clock_reads += counting;
    if (frozen_at) return frozen_at;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}
const bool clock_counted = (_driver_timer_set_source(counted_clock), true);
bool waits_for_answers(const std::function<void()>& run) {
    clock_reads = 0;
    counting = true;
    run();
    counting = false;
    return clock_reads > 1;
}

// An endpoint under test and everything it reported.
struct Ep {
    Net* net;
    std::vector<NetMessage> got;
    void pump() {
        net->loop(1);
        NetMessage m;
        while (net->poll(&m)) got.push_back(m);
    }
    Types types() const {
        Types t;
        for (const auto& m : got) t.push_back(m.type);
        return t;
    }
    int count(const std::string& type) const {
        int n = 0;
        for (const auto& m : got) n += m.type == type;
        return n;
    }
};

// A bare ENet host (range coder on) playing a foreign peer.
struct Raw {
    struct Ev {
        ENetEventType type;
        uint32_t data;
        std::string payload;
        ENetPeer* peer;
    };
    ENetHost* host;
    std::vector<Ev> ev;
    uint32_t refuse_with = 0;  // disconnect every connection with this data

    explicit Raw(size_t peers, bool bind = false, const char* at = "127.0.0.1") {
        ENetAddress a;
        enet_address_set_host(&a, at);
        a.port = 0;
        host = enet_host_create(bind ? &a : nullptr, peers, 1, 0, 0);
        enet_host_compress_with_range_coder(host);
    }
    ~Raw() { enet_host_destroy(host); }
    void service() {
        ENetEvent e;
        while (enet_host_service(host, &e, 0) > 0) {
            Ev r{e.type, e.data, {}, e.peer};
            if (e.type == ENET_EVENT_TYPE_CONNECT && refuse_with) enet_peer_disconnect(e.peer, refuse_with);
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                r.payload.assign(reinterpret_cast<const char*>(e.packet->data), e.packet->dataLength);
                enet_packet_destroy(e.packet);
            }
            ev.push_back(r);
        }
    }
    ENetPeer* connect(int port, uint32_t data) {
        ENetAddress a;
        enet_address_set_host(&a, "127.0.0.1");
        a.port = static_cast<enet_uint16>(port);
        return enet_host_connect(host, &a, 1, data);
    }
    void send(ENetPeer* peer, const std::string& packed, enet_uint32 flags = ENET_PACKET_FLAG_RELIABLE) {
        ENetPacket* pk = enet_packet_create(packed.data(), packed.size(), flags);
        if (enet_peer_send(peer, 0, pk) < 0) enet_packet_destroy(pk);  // the connection is gone: not taken
        enet_host_flush(host);
    }
    std::vector<const Ev*> all(ENetEventType t) const {
        std::vector<const Ev*> v;
        for (const auto& e : ev)
            if (e.type == t) v.push_back(&e);
        return v;
    }
    size_t count(ENetEventType t) const { return all(t).size(); }
};

// Type and value of a packed host packet.
std::pair<std::string, std::string> decode(const std::string& payload) {
    std::string raw = net_unpack(payload);
    return {std::string(raw.c_str() + 48), raw.substr(64)};
}

// Waits count what arrives; the clock only catches a hang (a busy machine
// takes long to deliver a flood, and that is no failure).
bool pump_until(const std::vector<Ep*>& eps, const std::vector<Raw*>& raws, const std::function<bool()>& done,
                int ms = z2test::kHangMs) {
    auto start = Clock::now();
    while (ms_since(start) < ms && !done()) {
        for (Ep* e : eps) e->pump();
        for (Raw* r : raws) r->service();
    }
    return done();
}

void settle(const std::vector<Ep*>& eps, const std::vector<Raw*>& raws) {
    pump_until(eps, raws, [] { return false; }, 150);
}

struct Closer {
    void operator()(Net* n) const {
        n->deinit();
        delete n;
    }
};
using NetPtr = std::unique_ptr<Net, Closer>;

NetPtr make_server(const std::string& key) {
    NetPtr s(new NetServer());
    s->init("", 0, "server", "Server", key);
    s->open();
    return s;
}

int port_of(Net* n) { return n->enet_host->address.port; }

NetPtr make_client(int port, const std::string& uid, const std::string& name, const std::string& key,
                   bool local = false) {
    NetPtr c(local ? new NetLocal() : new NetClient());
    c->init(local ? "localhost" : "127.0.0.1", port, uid, name, key);
    return c;
}

}  // namespace

TEST(NetQueues, PollDrainsInArrivalOrderAndSentRoomStaysBounded) {
    Net n;
    n.init("h", 7, "me", "Me", "k");
    n.receive("a", "one", "1");
    n.receive("b", "two", std::string("\0x", 2));
    n.receive("c", "three", "3");
    NetMessage m;
    ASSERT_EQ(n.poll(&m), 1);
    EXPECT_EQ(m.uid + m.type, "aone");
    ASSERT_EQ(n.poll(&m), 1);
    EXPECT_EQ(m.value, std::string("\0x", 2));
    ASSERT_EQ(n.poll(&m), 1);
    EXPECT_TRUE(n.inbox.empty());
    EXPECT_EQ(n.inbox_cursor, 0);
    EXPECT_EQ(n.poll(&m), 0);
    EXPECT_EQ(m.type, "three");

    n.send("hello", 0);
    ASSERT_EQ(n.outbox.size(), 1u);
    EXPECT_EQ(n.outbox[0].uid + "/" + n.outbox[0].type + "/" + n.outbox[0].value, "/message/hello");
    n.outbox_sent();

    // The room of sent values is kept for as many records as one send's
    // worth of queue() took, however many values came whole beside them:
    // a host sending its 4 KB map every second grew by one kept value a
    // second, to megabytes of idle room.
    for (int pass = 0; pass < 50; pass++) {
        for (int k = 0; k < 10; k++) n.queue("", "D", 0).value.assign(640, 'd');
        n.send("", "A", std::string(4096, 'a'), 0);
        n.outbox_sent();
    }
    EXPECT_EQ(n.outbox_room.size(), 10u);
}

TEST(NetTokens, ChainedMd5) {
    // Reference digests computed independently of this code.
    EXPECT_STREQ(mk_token2("secret", "u1|Alice"), "93289741794fb7a");
    EXPECT_STREQ(mk_token3("secret", "u1|Alice", "12345"), "3bbf1b759018707");
    EXPECT_STREQ(mk_token2("abc", ""), "5ab49371a78310b");
    EXPECT_STREQ(mk_token2("k", std::string(300, 'x').c_str()), "2768d5af7a60359");  // cut at 255
}

// Keyed join; the uid of 20 characters counts by its first 15.
TEST(NetLoopback, JoinHoldsOutboxUntilChallengeThenFlows) {
    NetPtr server = make_server("k");
    NetPtr client = make_client(port_of(server.get()), "abcdefghijklmnopqrst", "Alice",
                                mk_token2("k", "abcdefghijklmno|Alice"));
    client->send("", "opts", "o", 1);
    client->send("", "cookie", "c", 1);
    client->open();
    EXPECT_EQ(client->count_peers(), 1);
    Ep s{server.get(), {}}, c{client.get(), {}};

    ASSERT_TRUE(pump_until({&s, &c}, {}, [&] { return s.count("ping") == 1; }));
    EXPECT_EQ(s.types(), (Types{"join", "opts", "cookie", "ping"}));
    EXPECT_EQ(s.got[0].uid, "abcdefghijklmno");
    EXPECT_EQ(s.got[0].name, "Alice");
    EXPECT_EQ(s.got[1].value, "o");
    EXPECT_EQ(c.types(), Types{"connect"});  // the challenge is consumed

    std::string blob("\0\1\0\0\0\0\2", 7);
    server->send("abcdefghijklmno", "exactly15chars!", blob, 1);
    server->send("abcdefghijklmno", "a-much-longer-type", "x", 0);
    server->send("nobody", "lost", "x", 1);
    client->send("", "sixteen-chars-xx", blob, 0);
    ASSERT_TRUE(pump_until({&s, &c}, {}, [&] { return c.got.size() == 3 && s.got.size() == 5; }));
    settle({&s, &c}, {});
    EXPECT_EQ(c.types(), (Types{"connect", "exactly15chars!", "a-much-longer-t"}));
    EXPECT_EQ(c.got[1].value, blob);
    EXPECT_EQ(c.got[1].uid, "");
    EXPECT_EQ(s.got[4].type, "sixteen-chars-x");
    EXPECT_EQ(s.got[4].value, blob);

    client->deinit();  // the uid's only connection ends: one "leave"
    ASSERT_TRUE(pump_until({&s}, {}, [&] { return server->count_peers() == 0; }));
    settle({&s}, {});
    EXPECT_EQ(s.count("leave"), 1);
    EXPECT_EQ(s.got.back().uid, "abcdefghijklmno");
}

// A player whose key is not the host's: its packets go before ENet takes
// them, as a forger's would, so its join goes on until its wait ends, and
// then it is refused and told so; the host's log says why.
TEST(NetLoopback, WrongOrMissingTokenIsRefused) {
    NetPtr server = make_server("secret");
    NetServer* host = static_cast<NetServer*>(server.get());
    Ep s{server.get(), {}};
    auto dropped = [&] {
        for (const NetPeer* p : server->peers)
            if (p->wrong_tokens > 0) return true;
        return false;
    };
    frozen_at = counted_clock();
    for (const std::string key : {"0123456789abcde", ""}) {
        NetPtr client = make_client(port_of(server.get()), "u1", "Alice", key);
        client->open();
        client->send("", "hi", "", 1);
        Ep c{client.get(), {}};
        testing::internal::CaptureStdout();
        bool seen = pump_until({&s, &c}, {}, dropped);
        settle({&s, &c}, {});
        const Types before = c.types();
        const size_t peers = server->peers.size();
        frozen_at += static_cast<uint64_t>(host->join_wait_ms) * 1000 + 1000;
        bool waited = false;
        bool told = pump_until({&s}, {}, [&] {
            waited |= waits_for_answers([&] { c.pump(); });
            return c.count("disconnect") == 1;
        });
        std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(seen && told) << key << log;
        EXPECT_EQ(before, Types{"connect"}) << "not refused before its wait ended";
        EXPECT_EQ(peers, 1u);
        EXPECT_FALSE(waited);
        // Data 12 is a refusal, not an incompatibility; closing waits for nobody.
        EXPECT_EQ(c.types(), (Types{"connect", "disconnect"}));
        EXPECT_EQ(c.got.back().value, "refused");
        EXPECT_EQ(client->opened, 0);
        EXPECT_NE(log.find("net: dropped a packet with a wrong token from 127.0.0.1, joining as \"u1\""),
                  std::string::npos) << log;
        EXPECT_NE(log.find("did not join in time ("), std::string::npos) << log;
        EXPECT_NE(log.find(" packets with a wrong token were dropped)"), std::string::npos) << log;
    }
    frozen_at = 0;
    ASSERT_TRUE(pump_until({&s}, {}, [&] { return server->count_peers() == 0; }));
    EXPECT_TRUE(s.got.empty());
}

// Empty key: any token passes and the challenge is empty. Broadcasts reach
// the connections that exist and have joined: one that never answers its
// challenge hears nothing but the challenge, neither chat nor the world.
TEST(NetLoopback, EmptyKeyAndBroadcasts) {
    NetPtr server = make_server("");
    server->send("", "early", "", 1);
    server->loop(0);
    NetPtr local = make_client(port_of(server.get()), "me", "Host", "ffffffffffffffff", true);
    EXPECT_EQ(local->is_local(), 1);
    local->open();
    Raw raw(1);
    raw.connect(port_of(server.get()), NET_VERSION);
    Ep s{server.get(), {}}, l{local.get(), {}};
    ASSERT_TRUE(pump_until({&s, &l}, {&raw}, [&] { return s.count("ping") && raw.count(ENET_EVENT_TYPE_RECEIVE); }));
    EXPECT_EQ(s.types(), (Types{"join", "ping"}));
    EXPECT_EQ(decode(raw.ev.back().payload), std::make_pair(std::string("challenge"), std::string()));

    server->send("", "B", "all", 1);
    server->send("", "A", std::string(4096, '\0'), 0);
    server->send("me", "P", "one", 1);
    ASSERT_TRUE(pump_until({&s, &l}, {&raw}, [&] { return l.count("P") == 1; }));
    settle({&s, &l}, {&raw});
    EXPECT_EQ(l.types(), (Types{"connect", "B", "A", "P"}));
    EXPECT_EQ(raw.count(ENET_EVENT_TYPE_RECEIVE), 1u);
    EXPECT_EQ(decode(raw.ev.back().payload).first, "challenge");

    // A connection that never passed the checks leaves no notice.
    enet_peer_disconnect(raw.all(ENET_EVENT_TYPE_CONNECT)[0]->peer, 0);
    ASSERT_TRUE(pump_until({&s, &l}, {&raw}, [&] { return server->count_peers() == 1; }));
    EXPECT_EQ(s.count("leave"), 0);

    // Nor does one claiming "$", a hosting mod's name for its own host, even
    // where no key is asked.
    NetPtr dollar = make_client(port_of(server.get()), "$", "Cheat", "");
    dollar->open();
    dollar->send("", "hi", "", 1);
    Ep d{dollar.get(), {}};
    ASSERT_TRUE(pump_until({&s, &l, &d}, {}, [&] { return d.count("disconnect") > 0; }));
    EXPECT_EQ(s.count("join"), 1);
    EXPECT_EQ(s.count("hi"), 0);
}

TEST(NetLoopback, NewerConnectionOfAUidWins) {
    NetPtr server = make_server("k");
    const std::string key = mk_token2("k", "u1|Alice");
    NetPtr first = make_client(port_of(server.get()), "u1", "Alice", key);
    NetPtr second = make_client(port_of(server.get()), "u1", "Alice", key);
    first->open();
    Ep s{server.get(), {}}, a{first.get(), {}}, b{second.get(), {}};
    ASSERT_TRUE(pump_until({&s, &a}, {}, [&] { return s.count("ping") == 1; }));
    second->open();
    ASSERT_TRUE(pump_until({&s, &a, &b}, {}, [&] { return a.count("disconnect") && server->count_peers() == 1; }));
    settle({&s, &b}, {});
    EXPECT_EQ(s.types(), (Types{"join", "ping", "rejoin", "ping"}));
    EXPECT_EQ(a.types(), (Types{"connect", "disconnect"}));  // data 0: no error

    server->send("u1", "hi", "", 1);
    ASSERT_TRUE(pump_until({&s, &b}, {}, [&] { return b.count("hi") == 1; }));

    // A third connection replaces the second, which no longer answers: it
    // is given the join wait to go, and dropped for what happened.
    static_cast<NetServer*>(server.get())->join_wait_ms = 300;
    NetPtr third = make_client(port_of(server.get()), "u1", "Alice", key);
    third->open();
    Ep t{third.get(), {}};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pump_until({&s, &t}, {}, [&] { return s.count("rejoin") == 2; }));
    bool gone = pump_until({&s, &t}, {}, [&] { return server->count_peers() == 1; });
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(gone);
    EXPECT_NE(log.find("did not go when a newer connection of its uid came"), std::string::npos) << log;
    EXPECT_NE(log.find("net: \"u1\" joined again from 127.0.0.1: its older connection from 127.0.0.1 goes\n"),
              std::string::npos) << log;
    EXPECT_EQ(log.find("refused"), std::string::npos) << log;
    third->deinit();
    ASSERT_TRUE(pump_until({&s}, {}, [&] { return s.count("leave") == 1; }));
}

// A packet of type "disconnect", or of a notice only the endpoint makes,
// ends even an admitted connection: a peer never speaks for the endpoint.
TEST(NetLoopback, DisconnectAndNoticeTypesEndAnAdmittedConnection) {
    NetPtr server = make_server("k");
    Ep s{server.get(), {}};
    for (const char* type : {"disconnect", "join", "rejoin", "leave", "connect", "error"}) {
        s.got.clear();
        NetPtr client = make_client(port_of(server.get()), "u1", "Alice", mk_token2("k", "u1|Alice"));
        client->open();
        Ep c{client.get(), {}};
        ASSERT_TRUE(pump_until({&s, &c}, {}, [&] { return s.count("join") == 1; })) << type;
        client->send("", type, "", 1);
        client->send("", "after", "", 1);
        ASSERT_TRUE(pump_until({&s, &c}, {}, [&] { return c.count("disconnect") && s.count("leave"); })) << type;
        EXPECT_EQ(c.count("error"), 0) << type;
        EXPECT_EQ(s.types(), (Types{"join", "ping", "leave"})) << type;
        // The closed endpoint would never send them: a ping is not even queued.
        client->send("", "P", "1000", 0);
        EXPECT_TRUE(client->outbox.empty());
    }
}

// A client that hears nothing for seconds (a stalled link, a frozen frame)
// and then comes back finds the match going on: neither end gave up on it,
// and what the host sent meanwhile arrives.
TEST(NetLoopback, AStallOfSecondsKeepsTheConnection) {
    NetPtr server = make_server("");
    NetPtr client = make_client(port_of(server.get()), "u1", "Alice", "");
    client->open();
    Ep s{server.get(), {}}, c{client.get(), {}};
    ASSERT_TRUE(pump_until({&s, &c}, {}, [&] { return s.count("join") == 1 && c.count("connect") == 1; }));
    // Longer than the 5 s after which ENet let a quick link's connection go.
    // The host sends each packet again and again meanwhile; the player then
    // acknowledges every copy it reads, which is no forgery.
    testing::internal::CaptureStdout();
    auto start = Clock::now();
    int sent = 0;
    while (ms_since(start) < 6500) {
        server->send("u1", "tick", std::to_string(sent++), 1);
        s.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Even a frame that took the client past its silence limit: what waits
    // unread was heard.
    frozen_at = counted_clock() + 2ull * NET_CLIENT_SILENCE_MS * 1000;
    ASSERT_TRUE(pump_until(
        {&s, &c}, {}, [&] { return c.count("tick") == sent || c.count("disconnect") || s.count("leave"); }));
    frozen_at = 0;
    // And the same the other way: the host is busy while its player sends.
    int told = 0;
    start = Clock::now();
    while (ms_since(start) < 3000) {
        client->send("", "move", std::to_string(told++), 1);
        c.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(pump_until({&s, &c}, {}, [&] { return s.count("move") == told || c.count("disconnect") || s.count("leave"); }));
    settle({&s, &c}, {});
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.count("disconnect"), 0);
    EXPECT_EQ(s.count("leave"), 0);
    EXPECT_EQ(c.count("tick"), sent);
    EXPECT_EQ(log.find("forged"), std::string::npos) << log;

    // Held up with its host, as on one busy machine: the client wakes past
    // its silence limit with nothing waiting, and listens before it calls
    // the host gone; the host, back too, answers it meanwhile.
    for (int frame = 0; frame < 3; frame++) {  // what the host sent last is read first
        c.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    frozen_at = counted_clock() + 2ull * NET_CLIENT_SILENCE_MS * 1000;
    for (int frame = 0; frame < 5; frame++) {
        c.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(c.count("disconnect"), 0) << "a host that was held up too was called gone as the client woke";
    server->send("u1", "tick", std::to_string(sent++), 1);
    ASSERT_TRUE(pump_until({&s, &c}, {}, [&] { return c.count("tick") == sent || c.count("disconnect"); }));
    frozen_at = 0;
    EXPECT_EQ(c.count("disconnect"), 0);
    EXPECT_EQ(s.count("leave"), 0);
}

// A host that goes away is gone for its player: one that stops cleanly at
// once, one killed (it answers nothing more) once it has been silent for the
// limit of game time, however fast or slow the frames come. Before it is
// killed, a live host with nothing to say is no lost host: it answers its
// player's pings through twice the limit with no message of its own.
TEST(NetLoopback, AHostThatGoesAwayIsGoneForItsPlayer) {
    for (bool killed : {true, false}) {
        NetPtr server = make_server("");
        NetPtr client = make_client(port_of(server.get()), "u1", "Alice", "");
        client->open();
        Ep s{server.get(), {}}, c{client.get(), {}};
        ASSERT_TRUE(pump_until({&s, &c}, {}, [&] { return s.count("ping") == 1 && c.count("connect") == 1; }));
        if (killed) {
            // Frames of 100 ms of game time, a few real milliseconds apart:
            // the host's answers come in real time.
            frozen_at = counted_clock();
            for (int frame = 0; frame < 2 * NET_CLIENT_SILENCE_MS / 100 && !c.count("disconnect"); frame++) {
                frozen_at += 100 * 1000;
                s.pump();
                c.pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_EQ(c.types(), (Types{"connect"})) << "a quiet live host was taken for lost";
            EXPECT_EQ(s.count("leave"), 0);
            // Then the host is never serviced again, from the moment its
            // end was last heard.
            const enet_uint32 last = client->peers[0]->peer->lastReceiveTime;
            ASSERT_TRUE(pump_until({&s, &c}, {}, [&] { return client->peers[0]->peer->lastReceiveTime != last; }));
            int frames = 0;
            while (!c.count("disconnect") && frames < 2 * NET_CLIENT_SILENCE_MS / 100) {
                frozen_at += 100 * 1000;
                client->send("", "send", "1 2 50", 1);  // the player keeps dragging
                c.pump();
                frames++;
            }
            frozen_at = 0;
            EXPECT_GE(frames, NET_CLIENT_SILENCE_MS / 100);
            EXPECT_LE(frames, NET_CLIENT_SILENCE_MS / 100 + 5);
        } else {
            server->deinit();
            ASSERT_TRUE(pump_until({&c}, {}, [&] { return c.count("disconnect") == 1; }));
        }
        EXPECT_EQ(c.types(), (Types{"connect", "disconnect"})) << killed;
        EXPECT_EQ(client->opened, 0) << killed;
    }
}

TEST(NetLoopback, HostRefusesOtherVersionsAndMalformedPackets) {
    NetPtr server = make_server("k");
    static_cast<NetServer*>(server.get())->max_per_address = 32;  // all of them dial from 127.0.0.1
    Ep s{server.get(), {}};
    Raw old(1), shorty(1), anon(1), fuzz(16);
    old.connect(port_of(server.get()), 13);
    ENetPeer* p1 = shorty.connect(port_of(server.get()), NET_VERSION);
    ENetPeer* p2 = anon.connect(port_of(server.get()), NET_VERSION);
    std::vector<ENetPeer*> conns;
    for (int i = 0; i < 16; i++) conns.push_back(fuzz.connect(port_of(server.get()), NET_VERSION));
    std::vector<Raw*> raws{&old, &shorty, &anon, &fuzz};
    ASSERT_TRUE(pump_until({&s}, raws, [&] {
        return old.count(ENET_EVENT_TYPE_DISCONNECT) && shorty.count(ENET_EVENT_TYPE_RECEIVE) &&
               anon.count(ENET_EVENT_TYPE_RECEIVE) && fuzz.count(ENET_EVENT_TYPE_RECEIVE) == 16;
    }));
    EXPECT_EQ(old.ev.back().data, 12u);
    EXPECT_EQ(old.count(ENET_EVENT_TYPE_RECEIVE), 0u);  // no challenge for it

    shorty.send(p1, net_pack("short"));
    anon.send(p2, net_pack(std::string(64, '\0') + "x"));
    std::mt19937 rng(77);
    for (size_t i = 0; i < conns.size(); i++) {
        for (int k = 0; k < 4; k++) {
            std::string junk(1 + rng() % 300, '\0');
            for (auto& ch : junk) ch = static_cast<char>(rng() % (i & 1 ? 4 : 256));
            // Odd connections send validly packed bytes, which reach the header checks.
            fuzz.send(conns[i], i & 1 ? net_pack(junk + std::string(64, 'a')) : junk);
        }
    }
    ASSERT_TRUE(pump_until({&s}, raws, [&] { return server->count_peers() == 0; }));
    for (Raw* r : {&shorty, &anon, &fuzz})
        for (const auto* e : r->all(ENET_EVENT_TYPE_DISCONNECT)) EXPECT_EQ(e->data, 12u);
    EXPECT_EQ(fuzz.count(ENET_EVENT_TYPE_DISCONNECT), 16u);
    EXPECT_TRUE(s.got.empty());
}

TEST(NetLoopback, ClientReportsIncompatibleServer) {
    Raw old(4, true);
    old.refuse_with = 11;
    NetPtr client = make_client(old.host->address.port, "u", "U", "");
    client->send("", "opts", "", 1);
    client->open();
    Ep c{client.get(), {}};
    ASSERT_TRUE(pump_until({&c}, {&old}, [&] { return c.count("disconnect") == 1; }));
    EXPECT_EQ(c.types(), (Types{"error", "disconnect"}));
    EXPECT_EQ(c.got[0].value, "incompatible server v11 (you have v12)");
    EXPECT_EQ(client->enet_host, nullptr);
    EXPECT_EQ(old.count(ENET_EVENT_TYPE_RECEIVE), 0u);  // never admitted, nothing sent
}

TEST(NetLoopback, ClientDropsMalformedHostPackets) {
    Raw fake(1, true);
    NetPtr client = make_client(fake.host->address.port, "u", "U", "");
    client->open();
    Ep c{client.get(), {}};
    ASSERT_TRUE(pump_until({&c}, {&fake}, [&] { return fake.count(ENET_EVENT_TYPE_CONNECT) == 1; }));
    ENetPeer* peer = fake.ev[0].peer;
    EXPECT_EQ(fake.ev[0].data, 12u);
    NetMessage ch, ok;
    ch.type = "challenge";
    ch.value = "42";
    ok.type = "R";
    ok.value = std::string(5, '\0');
    std::mt19937 rng(3);
    std::string noise(1 << 20, '\0');  // 1 MiB: cut at 64 KiB when unpacked, so dropped
    for (auto& b : noise) b = static_cast<char>(rng());
    // Packets that do not unpack, or whose body does not, and ones no host
    // of ours sends (a notice of the client's own, a second challenge) are
    // dropped; whole ones come through. (The first kinds never reach the
    // game: sent unreliable here, as a real host's are never refused.)
    NetMessage notice, again = ch;
    notice.type = "disconnect";
    again.value = "7";
    std::string cut_body = net_build(ok) + "\x85";
    for (const std::string& p : {net_pack(std::string(63, '\0')), std::string("\x7f\x01", 2), net_build(notice)})
        fake.send(peer, p, 0);
    for (const std::string& p : {net_build(ch), cut_body, net_build(again), net_build(ok)}) fake.send(peer, p);
    ASSERT_TRUE(pump_until({&c}, {&fake}, [&] { return c.count("R") && fake.count(ENET_EVENT_TYPE_RECEIVE); }));
    EXPECT_EQ(c.types(), (Types{"connect", "R"}));
    EXPECT_EQ(c.got[1].value, ok.value);
    // A packet past the wire's limit is not gathered (its sender sends it
    // again and again, and nothing after it comes).
    fake.send(peer, noise);
    settle({&c}, {&fake});
    EXPECT_EQ(c.types(), (Types{"connect", "R"}));

    // The answer's header: uid, name, empty token (no key), "ping".
    std::string expect(64, '\0');
    expect.replace(0, 1, "u").replace(16, 1, "U").replace(48, 4, "ping");
    EXPECT_EQ(net_unpack(fake.all(ENET_EVENT_TYPE_RECEIVE)[0]->payload), expect);
}

// A host's packets of a kilobyte that unpack to 64 KiB each wait in ENet once
// the unread ones in the inbox reach their bound in bytes; none is lost.
TEST(NetLoopback, ClientInboxIsBoundedInBytes) {
    Raw fake(1, true);
    NetPtr client = make_client(fake.host->address.port, "u", "U", "");
    NetClient* nc = static_cast<NetClient*>(client.get());
    nc->max_inbox_bytes = 1u << 20;
    client->open();
    Ep c{client.get(), {}};
    ASSERT_TRUE(pump_until({&c}, {&fake}, [&] { return fake.count(ENET_EVENT_TYPE_CONNECT) == 1; }));
    ENetPeer* peer = fake.ev[0].peer;
    NetMessage ch, big;
    ch.type = "challenge";
    big.type = "html";
    big.value = std::string(65536 - 64, 'x');
    fake.send(peer, net_build(ch));
    const std::string p = net_build(big);
    ASSERT_LT(p.size(), 1100u);
    const int sent = 100;
    for (int i = 0; i < sent; i++)
        enet_peer_send(peer, 0, enet_packet_create(p.data(), p.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(fake.host);
    size_t most = 0;
    auto unread = [&] {
        size_t bytes = 0;
        for (const NetMessage& m : client->inbox) bytes += m.value.size();
        return bytes;
    };
    // Looped but never read: what waits stops at the bound.
    for (int i = 0; i < 300; i++) {
        fake.service();
        client->loop(1);
        most = std::max(most, unread());
    }
    EXPECT_GT(most, 0u);
    EXPECT_LT(most, nc->max_inbox_bytes + big.value.size());
    // Read as the game does, the rest comes, every message whole.
    ASSERT_TRUE(pump_until({&c}, {&fake}, [&] { return c.count("html") == sent; }, 8000));
    for (const NetMessage& m : c.got) {
        if (m.type != "html") continue;
        EXPECT_EQ(m.value, big.value);
    }
}

TEST(NetServerLife, DeinitWithoutPeersIsImmediateAndIdempotent) {
    NetPtr server = make_server("");
    EXPECT_FALSE(waits_for_answers([&] { server->deinit(); }));
    EXPECT_EQ(server->enet_host, nullptr);
    server->deinit();
    server->loop(0);
    EXPECT_EQ(server->opened, 0);
}

TEST(NetServerLife, PortInUseLeavesTheSecondServerClosed) {
    NetPtr server = make_server("");
    int port = port_of(server.get());
    NetServer other;
    other.init("", port, "server", "Server", "");
    other.open();
    EXPECT_EQ(other.opened, 0);
    EXPECT_EQ(other.enet_host, nullptr);
    EXPECT_EQ(server->opened, 1);
}

// ---- Crafted packets from a bare ENet peer ------------------------------------

namespace {

// A packed client packet; token may be longer than the field to fill all 16 bytes.
std::string client_packet(const std::string& uid, const std::string& name, const std::string& token,
                          const std::string& type, const std::string& value) {
    std::string raw(64, '\0');
    raw.replace(0, std::min<size_t>(uid.size(), 15), uid.substr(0, 15));
    raw.replace(16, std::min<size_t>(name.size(), 15), name.substr(0, 15));
    raw.replace(32, std::min<size_t>(token.size(), 16), token.substr(0, 16));
    raw.replace(48, std::min<size_t>(type.size(), 15), type.substr(0, 15));
    return net_pack(raw + value);
}

// One bare connection to a host: connects, waits for the challenge.
struct Caller {
    Raw raw;
    Caller() : raw(1) {}
    explicit Caller(const char* at) : raw(1, true, at) {}  // dialling from that loopback address
    ENetPeer* peer = nullptr;
    std::string challenge;
    void dial(int port) { peer = raw.connect(port, NET_VERSION); }
    bool heard = false;
    bool challenged() {
        if (!heard && raw.count(ENET_EVENT_TYPE_RECEIVE)) {
            auto [type, value] = decode(raw.all(ENET_EVENT_TYPE_RECEIVE)[0]->payload);
            EXPECT_EQ(type, "challenge");
            challenge = value;
            heard = true;
        }
        return heard;
    }
    const Raw::Ev* refusal() const {
        auto d = raw.all(ENET_EVENT_TYPE_DISCONNECT);
        return d.empty() ? nullptr : d[0];
    }
};

// Dials n callers to the host; true once every one holds its challenge.
bool dial_callers(Ep& s, int port, size_t n, std::vector<std::unique_ptr<Caller>>& callers,
                  std::vector<Raw*>& raws) {
    for (size_t i = 0; i < n; i++) {
        callers.push_back(std::make_unique<Caller>());
        callers.back()->dial(port);
        raws.push_back(&callers.back()->raw);
    }
    return pump_until({&s}, raws, [&] {
        for (auto& c : callers)
            if (!c->challenged()) return false;
        return true;
    });
}

}  // namespace

namespace {

// A datagram's header as a peer writes it: the connection's id on the other
// end, its session, and (with `time`) a sent time.
std::string header_of(uint16_t id, int session, uint16_t flags = 0, bool time = true, uint16_t sent = 0) {
    uint16_t field = static_cast<uint16_t>(id | (session << ENET_PROTOCOL_HEADER_SESSION_SHIFT) | flags |
                                           (time ? ENET_PROTOCOL_HEADER_FLAG_SENT_TIME : 0));
    uint16_t words[2] = {ENET_HOST_TO_NET_16(field), ENET_HOST_TO_NET_16(sent)};
    return std::string(reinterpret_cast<const char*>(words), time ? 4 : 2);
}

// One command as it goes on the wire, with the data of a packet after it.
std::string command_of(const ENetProtocol& c, const std::string& data = "") {
    size_t size = enet_protocol_command_size(c.header.command & ENET_PROTOCOL_COMMAND_MASK);
    return std::string(reinterpret_cast<const char*>(&c), size) + data;
}

// A command number with a flag set (ENet's commands and flags are two enums).
uint8_t flagged(int command, int flag) { return static_cast<uint8_t>(command | flag); }

ENetProtocol command_head(uint8_t kind, uint8_t channel, uint16_t seq) {
    ENetProtocol c;
    memset(&c, 0, sizeof(c));
    c.header.command = kind;
    c.header.channelID = channel;
    c.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(seq);
    return c;
}

// A UDP socket on any address of the loopback (all of 127/8 is ours to bind).
struct Forger {
    ENetSocket sock;
    explicit Forger(const char* at) {
        sock = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
        ENetAddress a;
        enet_address_set_host(&a, at);
        a.port = 0;
        EXPECT_EQ(enet_socket_bind(sock, &a), 0) << at;
    }
    ~Forger() { enet_socket_destroy(sock); }
    Forger(const Forger&) = delete;
    Forger& operator=(const Forger&) = delete;
    static void send(ENetSocket from, int port, const std::string& d) {
        ENetAddress to;
        enet_address_set_host(&to, "127.0.0.1");
        to.port = static_cast<enet_uint16>(port);
        ENetBuffer buf{const_cast<char*>(d.data()), d.size()};
        enet_socket_send(from, &to, &buf, 1);
    }
    void send(int port, const std::string& d) const { send(sock, port, d); }
    uint32_t address() const {
        ENetAddress a;
        enet_socket_get_address(sock, &a);
        return a.host;
    }
    uint16_t port() const {
        ENetAddress a;
        enet_socket_get_address(sock, &a);
        return a.port;
    }
};

// Datagrams from any number of loopback addresses through one socket: a
// socket may name any local source address for each datagram (IP_PKTINFO),
// and all of 127/8 is local. Answers to any of them come back to its port.
struct Spoofer {
    int fd = -1;
    uint16_t port = 0;  // host order, as ENet keeps ports
    Spoofer() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)), 0);
        socklen_t size = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
    }
    ~Spoofer() { close(fd); }
    Spoofer(const Spoofer&) = delete;
    Spoofer& operator=(const Spoofer&) = delete;
    // From address `from` (network order) to 127.0.0.1:to_port.
    void send(uint32_t from, int to_port, const std::string& d) const {
        z2test::send_from(fd, from, to_port, d.data(), d.size());
    }
    // Reads what came back: how many datagrams, the biggest into *most.
    int drain(size_t* most) const {
        char buf[2048];
        int n = 0;
        for (ssize_t got; (got = recv(fd, buf, sizeof(buf), 0)) >= 0; n++) *most = std::max(*most, static_cast<size_t>(got));
        return n;
    }
};

using z2test::connect_request;

}  // namespace

// Joins over a line that is far, lossy or slow to answer, on a keyed host
// with nothing else to do. Whichever one datagram of the join is lost (the
// connect request, the host's answer, its acknowledgement, the challenge,
// the first packets), it is sent again and the player joins; so does a
// player 1.2 s away, one whose machine stalls 2.5 s right after asking, and
// eight players of one address 600 ms away who dial at once. A player that
// stalled while the answer went out again acknowledges each copy it read,
// the later ones together: when those overtake the first, it joins as ever,
// and is taken for no forger.
// A handshake the host does let go is over for its player at once: the host
// tells it (its game clock stands still, so only the host can end it).
TEST(NetRelay, AJoinSurvivesALostDatagramAFarPlayerAndAStall) {
    NetPtr server = make_server("k");
    NetServer* host = static_cast<NetServer*>(server.get());
    Ep s{server.get(), {}};
    struct Case {
        bool up;       // the line to the host loses its datagram number `lost`, else the line back
        int lost;      // -1: none
        int delay_ms;  // each way
        int stall_ms;  // the player's frames stop this long after its first
    };
    std::vector<Case> cases;
    for (int i = 0; i < 3; i++) {
        cases.push_back({true, i, 20, 0});
        cases.push_back({false, i, 20, 0});
    }
    cases.push_back({true, -1, 1200, 0});
    cases.push_back({true, -1, 20, 2500});
    int joined = 0;
    for (const Case& k : cases) {
        const std::string what = (k.up ? "up " : "down ") + std::to_string(k.lost) + ", " +
                                 std::to_string(k.delay_ms) + " ms away, stalled " + std::to_string(k.stall_ms);
        z2test::UdpRelay relay(port_of(server.get()), static_cast<uint32_t>(11 + joined));
        z2test::RelayLink up, down;
        up.delay_ms = down.delay_ms = k.delay_ms;
        (k.up ? up : down).drop = [lost = k.lost](int index, const std::string&) { return index == lost; };
        relay.set(up, down);
        const std::string uid = "u" + std::to_string(joined);
        NetPtr player = make_client(relay.port(), uid, "P", mk_token2("k", (uid + "|P").c_str()));
        player->open();
        Ep c{player.get(), {}};
        player->send("", "hi", "", 1);
        c.pump();
        auto start = Clock::now();
        while (ms_since(start) < k.stall_ms) s.pump();
        bool in = pump_until({&s, &c}, {}, [&] { return s.count("hi") == joined + 1 || c.count("disconnect"); });
        EXPECT_TRUE(in && s.count("hi") == joined + 1) << what << ": " << testing::PrintToString(c.types());
        EXPECT_EQ(relay.lost(k.up), k.lost >= 0 ? 1 : 0) << what;
        joined++;
        player->deinit();
        ASSERT_TRUE(pump_until({&s}, {}, [&] { return s.count("leave") == joined; })) << what;
    }

    // Eight players of one address (the relays' own), 600 ms away, dial at
    // once: each is told a slot, and each gets one, whichever was told.
    {
        std::vector<std::unique_ptr<z2test::UdpRelay>> relays;
        std::vector<NetPtr> players;
        std::vector<Ep> eps;
        for (int i = 0; i < host->max_per_address; i++) {
            relays.push_back(std::make_unique<z2test::UdpRelay>(port_of(server.get()), static_cast<uint32_t>(40 + i)));
            z2test::RelayLink line;
            line.delay_ms = 600;
            relays.back()->set(line, line);
            const std::string uid = "h" + std::to_string(i);
            players.push_back(make_client(relays.back()->port(), uid, "H", mk_token2("k", (uid + "|H").c_str())));
            players.back()->open();
            players.back()->send("", "hi", "", 1);
        }
        for (auto& p : players) eps.push_back(Ep{p.get(), {}});
        std::vector<Ep*> all{&s};
        for (Ep& e : eps) all.push_back(&e);
        EXPECT_TRUE(pump_until(all, {}, [&] { return s.count("hi") == joined + host->max_per_address; }))
            << s.count("hi") - joined << " of " << host->max_per_address << " joined";
        for (auto& p : players) p->deinit();
        joined += host->max_per_address;
        ASSERT_TRUE(pump_until({&s}, {}, [&] { return s.count("leave") == joined; }));
    }

    // The acknowledgements of the answer's later copies, in one datagram as
    // ENet sends them, overtake that of the first.
    {
        NetPtr late = make_client(port_of(server.get()), "l1", "L", mk_token2("k", "l1|L"));
        late->open();
        Ep l{late.get(), {}};
        l.pump();  // its request goes out; then it stalls while the answer goes again
        const NetHandshake* h = nullptr;
        ENetAddress from;
        enet_socket_get_address(late->enet_host->socket, &from);
        from.host = ENET_HOST_TO_NET_32(0x7F000001);
        const uint32_t id = late->peers[0]->peer->connectID;
        ASSERT_TRUE(pump_until({&s}, {}, [&] {
            return (h = host->handshake_of(from.host, from.port, id)) != nullptr && h->sent_count >= 2;
        }));
        std::string acks = header_of(h->told, h->session_out, 0, false);
        for (int i = 0; i < 2; i++) {
            ENetProtocol a = command_head(ENET_PROTOCOL_COMMAND_ACKNOWLEDGE, 0xFF, 0);
            a.acknowledge.receivedReliableSequenceNumber = ENET_HOST_TO_NET_16(h->answer);
            a.acknowledge.receivedSentTime = ENET_HOST_TO_NET_16(h->sent[i]);
            acks += command_of(a);
        }
        testing::internal::CaptureStdout();
        Forger::send(late->enet_host->socket, port_of(server.get()), acks);
        late->send("", "hi", "", 1);
        const bool in = pump_until({&s, &l}, {}, [&] { return s.count("hi") == joined + 1 || l.count("disconnect"); });
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(in && s.count("hi") == joined + 1) << testing::PrintToString(l.types());
        EXPECT_EQ(log.find("forged"), std::string::npos) << log;
        joined++;
        late->deinit();
        ASSERT_TRUE(pump_until({&s}, {}, [&] { return s.count("leave") == joined; }));
    }

    // A handshake the host lets go (an acknowledgement from the player's own
    // address and port that echoes a wrong time: its one try) is over for
    // its player at once.
    NetPtr first = make_client(port_of(server.get()), "f1", "F", mk_token2("k", "f1|F"));
    first->open();
    Ep f{first.get(), {}};
    f.pump();  // its request goes out
    const NetHandshake* h = nullptr;
    ENetAddress from;
    enet_socket_get_address(first->enet_host->socket, &from);
    from.host = ENET_HOST_TO_NET_32(0x7F000001);
    const uint32_t id = first->peers[0]->peer->connectID;
    ASSERT_TRUE(pump_until({&s}, {}, [&] { return (h = host->handshake_of(from.host, from.port, id)) != nullptr; }));
    ENetProtocol a = command_head(ENET_PROTOCOL_COMMAND_ACKNOWLEDGE, 0xFF, 1);
    a.acknowledge.receivedReliableSequenceNumber = ENET_HOST_TO_NET_16(h->answer);
    a.acknowledge.receivedSentTime = ENET_HOST_TO_NET_16(static_cast<uint16_t>(h->sent[0] + 1));
    Forger::send(first->enet_host->socket, port_of(server.get()), header_of(h->told, h->session_out) + command_of(a));
    testing::internal::CaptureStdout();
    bool told = pump_until({&s, &f}, {}, [&] { return f.count("disconnect") == 1; });
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(told) << testing::PrintToString(f.types());
    EXPECT_EQ(s.count("join"), joined);
    EXPECT_EQ(server->count_peers(), 0);
    EXPECT_NE(log.find("net: let go 1 connections that did not finish their handshake"), std::string::npos) << log;
}

// Every token variant is checked against the exact 15 characters the host expects.
TEST(NetRawPeer, TokensAreCheckedExactly) {
    NetPtr server = make_server("k");
    Ep s{server.get(), {}};
    struct Case {
        std::string what;
        std::function<std::string(const std::string& uid, const std::string& challenge)> token;
        bool admitted;
    };
    auto good = [](const std::string& uid, const std::string& ch) {
        return std::string(mk_token3("k", (uid + "|N").c_str(), ch.c_str()));
    };
    const std::vector<Case> cases = {
        {"right", good, true},
        {"right, 16th byte set", [&](auto& u, auto& c) { return good(u, c) + "Z"; }, true},
        {"upper case", [&](auto& u, auto& c) {
             std::string t = good(u, c);
             for (auto& ch : t) ch = static_cast<char>(toupper(ch));
             return t == good(u, c) ? std::string("0") : t;
         }, false},
        {"other challenge", [](auto& u, auto& c) { return std::string(mk_token3("k", (u + "|N").c_str(), (c + "1").c_str())); }, false},
        {"other name", [](auto& u, auto& c) { return std::string(mk_token3("k", (u + "|M").c_str(), c.c_str())); }, false},
        {"other key", [](auto& u, auto& c) { return std::string(mk_token3("j", (u + "|N").c_str(), c.c_str())); }, false},
        {"only 14 right", [&](auto& u, auto& c) { return good(u, c).substr(0, 14); }, false},
        {"empty", [](auto&, auto&) { return std::string(); }, false},
    };
    std::vector<std::unique_ptr<Caller>> callers;
    std::vector<Raw*> raws;
    ASSERT_TRUE(dial_callers(s, port_of(server.get()), cases.size(), callers, raws));
    for (size_t i = 0; i < cases.size(); i++) {
        const std::string uid = "r" + std::to_string(i);
        Caller& c = *callers[i];
        ASSERT_FALSE(c.challenge.empty());
        c.raw.send(c.peer, client_packet(uid, "N", cases[i].token(uid, c.challenge), "hi", cases[i].what));
    }
    // The wrong ones go before ENet takes them, and their connections are
    // refused when their join wait ends.
    auto dropped = [&] {
        size_t n = 0;
        for (const NetPeer* p : server->peers) n += p->wrong_tokens > 0;
        return n;
    };
    frozen_at = counted_clock();
    ASSERT_TRUE(pump_until({&s}, raws, [&] { return s.got.size() == 4 && dropped() == cases.size() - 2; }));
    settle({&s}, raws);
    EXPECT_EQ(s.types(), (Types{"join", "hi", "join", "hi"}));
    EXPECT_EQ(s.got[1].value, "right");
    EXPECT_EQ(s.got[3].value, "right, 16th byte set");
    for (auto& c : callers) EXPECT_EQ(c->refusal(), nullptr);
    frozen_at += static_cast<uint64_t>(static_cast<NetServer*>(server.get())->join_wait_ms) * 1000 + 1000;
    ASSERT_TRUE(pump_until({&s}, raws, [&] { return server->count_peers() == 2; }));
    frozen_at = 0;
    settle({&s}, raws);
    EXPECT_EQ(s.got.size(), 4u);
    for (size_t i = 0; i < cases.size(); i++) {
        const Raw::Ev* gone = callers[i]->refusal();
        EXPECT_EQ(gone != nullptr, !cases[i].admitted) << cases[i].what;
        if (gone) {
            EXPECT_EQ(gone->data, 12u) << cases[i].what;
        }
    }
}

// A packet forged in a player's name from its own address and port, in
// each round trip of the join, on a host with a join key and on one
// without: after the host's answer (no connection is made yet, and the
// datagram names none), between the acknowledgement and the player's first
// packet (one that does not unpack, at the number that first packet takes,
// goes before ENet takes it, and on a keyed host so does every one without
// the token of the uid and name it claims, "disconnect" or anonymous), and
// right after the admission (one that names another player, or on a keyed
// host has another token, goes alone: it neither speaks for the player nor
// ends the connection, even as "disconnect"). Each is one datagram, its
// connection's slot and session known, and costs the player nothing: the
// join goes on, and the packets the player sends arrive. What one does get
// on a host without a key (the weak road): a first packet that unpacks and
// names someone, at the player's first number, joins in the player's place.
TEST(NetRawPeer, AForgedPacketInEachRoundTripOfTheJoinCostsThePlayerNothing) {
    for (const std::string key : {"k", ""}) {
        NetPtr server = make_server(key);
        NetServer* host = static_cast<NetServer*>(server.get());
        Ep s{server.get(), {}};
        Caller c;
        c.dial(port_of(server.get()));
        c.raw.service();  // its request goes out; the answer waits unread
        ENetAddress from;
        enet_socket_get_address(c.raw.host->socket, &from);
        from.host = ENET_HOST_TO_NET_32(0x7F000001);
        const NetHandshake* h = nullptr;
        ASSERT_TRUE(pump_until({&s}, {}, [&] {
            return (h = host->handshake_of(from.host, from.port, c.peer->connectID)) != nullptr;
        })) << key;
        int forged = 0;
        auto forge = [&](uint16_t id, int session, uint16_t number, const std::string& packet) {
            ENetProtocol r = command_head(
                flagged(ENET_PROTOCOL_COMMAND_SEND_RELIABLE, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0, number);
            r.sendReliable.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(packet.size()));
            Forger::send(c.raw.host->socket, port_of(server.get()), header_of(id, session) + command_of(r, packet));
            forged++;
        };
        const std::string wrong = "000000000000000";
        std::string log = z2test::stdout_of([&] {
            // After the host's answer, before the player read it.
            forge(h->told, h->session_out, 1, "x");
            forge(h->told, h->session_out, 1, client_packet("r1", "N", wrong, "disconnect", ""));
            settle({&s}, {});

            // Between the acknowledgement and the player's first packet.
            ASSERT_TRUE(pump_until({&s}, {&c.raw}, [&] { return c.challenged(); })) << key;
            ASSERT_EQ(server->peers.size(), 1u) << key;
            const ENetPeer* at = server->peers[0]->peer;
            // At the number the player's next packet takes.
            auto forge_next = [&](const std::string& packet) {
                forge(at->incomingPeerID, at->incomingSessionID,
                      static_cast<uint16_t>(at->channels[0].incomingReliableSequenceNumber + 1), packet);
            };
            forge_next("x");
            if (!key.empty()) {
                for (const char* type : {"hi", "disconnect", "leave"})
                    forge_next(client_packet("r1", "N", wrong, type, "forged"));
                forge_next(client_packet("", "", "", "hi", "forged"));
            }
            settle({&s}, {&c.raw});
            EXPECT_TRUE(s.got.empty()) << key;
            EXPECT_EQ(c.refusal(), nullptr) << key;
            const std::string right = key.empty() ? "" : mk_token3(key.c_str(), "r1|N", c.challenge.c_str());
            c.raw.send(c.peer, client_packet("r1", "N", right, "hi", "first"));
            ASSERT_TRUE(pump_until({&s}, {&c.raw}, [&] { return s.count("hi") == 1 || c.refusal(); })) << key;
            ASSERT_EQ(c.refusal(), nullptr) << key;

            // Right after the admission.
            forge_next(client_packet("r2", "N", right, "hi", "forged"));
            if (!key.empty()) {
                for (const char* type : {"message", "disconnect"})
                    forge_next(client_packet("r1", "N", wrong, type, "forged"));
            }
            forge_next("x");
            settle({&s}, {&c.raw});
            c.raw.send(c.peer, client_packet("r1", "N", right, "hi", "mine"));
            ASSERT_TRUE(pump_until({&s}, {&c.raw}, [&] { return s.count("hi") == 2 || c.refusal(); })) << key;
            settle({&s}, {&c.raw});
        });
        EXPECT_EQ(forged, key.empty() ? 5 : 11);
        EXPECT_EQ(c.refusal(), nullptr) << key;
        EXPECT_EQ(s.types(), (Types{"join", "hi", "hi"})) << key;
        for (const NetMessage& m : s.got) EXPECT_EQ(m.uid, "r1") << m.type;
        if (s.got.size() == 3) {
            EXPECT_EQ(s.got[1].value, "first");
            EXPECT_EQ(s.got[2].value, "mine");
        }
        EXPECT_EQ(server->count_peers(), 1) << key;
        EXPECT_EQ(log.find("refusing"), std::string::npos) << log;
        EXPECT_NE(log.find("net: dropped a malformed packet from 127.0.0.1 before it joined"), std::string::npos)
            << log;
        if (!key.empty()) {
            EXPECT_NE(log.find("net: dropped a packet with a wrong token from 127.0.0.1, joining as \"r1\""),
                      std::string::npos) << log;
        }
    }

    // The weak road of a host without a key.
    NetPtr server = make_server("");
    Ep s{server.get(), {}};
    Caller c;
    c.dial(port_of(server.get()));
    ASSERT_TRUE(pump_until({&s}, {&c.raw}, [&] { return c.challenged(); }));
    ASSERT_EQ(server->peers.size(), 1u);
    const ENetPeer* at = server->peers[0]->peer;
    ENetProtocol r = command_head(flagged(ENET_PROTOCOL_COMMAND_SEND_RELIABLE, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0,
                                  static_cast<uint16_t>(at->channels[0].incomingReliableSequenceNumber + 1));
    const std::string taken = client_packet("r9", "Who", "", "hi", "forged");
    r.sendReliable.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(taken.size()));
    Forger::send(c.raw.host->socket, port_of(server.get()),
                 header_of(at->incomingPeerID, at->incomingSessionID) + command_of(r, taken));
    ASSERT_TRUE(pump_until({&s}, {&c.raw}, [&] { return s.count("hi") == 1; }));
    EXPECT_EQ(s.got[0].uid, "r9");
}

// A stranger who claims a player's uid does not count for that uid: on a
// keyed host its packet without the token goes before ENet takes it, and
// its connection waits unjoined; on one without a key, one of type
// "disconnect" is refused, and its record waits for ENet's disconnect. The
// player's departure gives "leave" and a return gives "join".
TEST(NetRawPeer, RefusedStrangerDoesNotCountForTheUid) {
    for (const std::string k : {"k", ""}) {
        NetPtr server = make_server(k);
        Ep s{server.get(), {}};
        const std::string key = k.empty() ? "" : mk_token2(k.c_str(), "u1|Alice");
        NetPtr victim = make_client(port_of(server.get()), "u1", "Alice", key);
        victim->open();
        Ep v{victim.get(), {}};
        ASSERT_TRUE(pump_until({&s, &v}, {}, [&] { return s.count("ping") == 1; }));

        Caller stranger;
        stranger.dial(port_of(server.get()));
        ASSERT_TRUE(pump_until({&s, &v}, {&stranger.raw}, [&] { return stranger.challenged(); }));
        const char* type = k.empty() ? "disconnect" : "send";
        stranger.raw.send(stranger.peer, client_packet("u1", "Alice", "0123456789abcde", type, "1 2 3 4 5"));
        // The stranger stops answering, so its record stays until ENet (or
        // the join wait) gives up.
        ASSERT_TRUE(pump_until({&s, &v}, {}, [&] {
            for (const NetPeer* p : server->peers)
                if (!p->active || p->wrong_tokens) return true;
            return false;
        })) << k;
        EXPECT_EQ(server->count_peers(), 2);
        EXPECT_EQ(_count_uid(static_cast<NetServer*>(server.get()), "u1"), 1);
        EXPECT_EQ(server->get_name("u1"), "Alice");

        victim->deinit();
        ASSERT_TRUE(pump_until({&s}, {}, [&] { return s.count("leave") == 1; })) << k;
        EXPECT_EQ(server->count_peers(), 1);  // the stranger's record is still there
        EXPECT_EQ(s.types(), (Types{"join", "ping", "leave"}));
        EXPECT_EQ(s.got.back().uid, "u1");

        NetPtr back = make_client(port_of(server.get()), "u1", "Alice", key);
        back->open();
        Ep b{back.get(), {}};
        ASSERT_TRUE(pump_until({&s, &b}, {}, [&] { return s.count("ping") == 2; })) << k;
        EXPECT_EQ(s.types(), (Types{"join", "ping", "leave", "join", "ping"}));
    }
}

// One socket dialling every slot of a keyed host, then keeping silent:
// beyond a few connections from its address it is turned away at once, the
// connections it holds are dropped when they have not joined in time, and
// a player from another address gets in all along.
TEST(NetRawPeer, OneAddressCannotTakeEverySlot) {
    NetPtr server = make_server("k");
    NetServer* host = static_cast<NetServer*>(server.get());
    host->join_wait_ms = 1000;
    Ep s{server.get(), {}};
    Raw flood(256, true, "127.0.0.2");
    for (int i = 0; i < 256; i++) flood.connect(port_of(server.get()), NET_VERSION);
    auto from_flood = [&] {
        int n = 0;
        for (const NetPeer* p : server->peers) n += p->peer->address.host == flood.host->address.host;
        return n;
    };
    int most = 0;
    // Within one second of the game clock the refusals make one log line.
    testing::internal::CaptureStdout();
    frozen_at = counted_clock();
    pump_until({&s}, {&flood}, [&] {
        most = std::max(most, from_flood());
        return false;
    }, 500);
    frozen_at = 0;
    std::string refusals = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = 0; (at = refusals.find("net: refused a connection from 127.0.0.2", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(lines, 1u) << refusals;
    testing::internal::CaptureStdout();

    // The flood keeps silent from now on; a player dials from 127.0.0.1.
    NetPtr player = make_client(port_of(server.get()), "u1", "Alice", mk_token2("k", "u1|Alice"));
    player->open();
    Ep c{player.get(), {}};
    bool joined = pump_until({&s, &c}, {}, [&] { return s.count("join") == 1; });
    bool flood_gone = pump_until({&s, &c}, {}, [&] { return from_flood() == 0; });
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_LE(most, host->max_per_address);
    EXPECT_TRUE(joined) << "the player was locked out";
    EXPECT_TRUE(flood_gone);
    EXPECT_EQ(server->count_peers(), 1);
    EXPECT_EQ(s.count("leave"), 0);
    EXPECT_NE(log.find("did not join in time"), std::string::npos);

    // However many one address may hold, the host holds NET_MAX_CONNECTIONS
    // at most: the one past them (with the player's) is refused with the
    // game's version, and the log says why.
    host->max_per_address = NET_MAX_CONNECTIONS + 1;
    host->max_half_open = NET_MAX_HANDSHAKES;
    host->join_wait_ms = z2test::kHangMs;
    Raw many(NET_MAX_CONNECTIONS, true, "127.0.0.3");
    for (int i = 0; i < NET_MAX_CONNECTIONS; i++) many.connect(port_of(server.get()), NET_VERSION);
    testing::internal::CaptureStdout();
    bool full = pump_until({&s, &c}, {&many}, [&] {
        return many.count(ENET_EVENT_TYPE_CONNECT) == static_cast<size_t>(NET_MAX_CONNECTIONS) &&
               server->count_peers() + static_cast<int>(many.count(ENET_EVENT_TYPE_DISCONNECT)) > NET_MAX_CONNECTIONS;
    });
    settle({&s, &c}, {&many});
    log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(full) << many.count(ENET_EVENT_TYPE_CONNECT) << " connected";
    ASSERT_EQ(many.count(ENET_EVENT_TYPE_DISCONNECT), 1u);
    EXPECT_EQ(many.all(ENET_EVENT_TYPE_DISCONNECT)[0]->data, static_cast<uint32_t>(NET_VERSION));
    EXPECT_EQ(server->count_peers(), NET_MAX_CONNECTIONS);
    EXPECT_NE(log.find("net: refused a connection from 127.0.0.3: the host has " + std::to_string(NET_MAX_CONNECTIONS) +
                       " connections"),
              std::string::npos)
        << log.substr(0, 2000);
    for (size_t i = 0; i < many.host->peerCount; i++) enet_peer_disconnect_now(&many.host->peers[i], 0);
    EXPECT_TRUE(pump_until({&s, &c}, {&many}, [&] { return server->count_peers() == 1; }));
}

// The bound on what waits for a peer's acknowledgement holds within one
// loop: messages queued for it between two loops (answers to a burst of its
// requests) go out only while they fit, and once one would not, the peer is
// dropped at the end of that loop with whatever it sent that still waits in
// the inbox, so nothing it asked for is answered after.
TEST(NetRawPeer, OneLoopCannotQueuePastTheBacklogBound) {
    NetPtr server = make_server("");
    NetServer* host = static_cast<NetServer*>(server.get());
    host->max_unacked = 20000;
    Ep s{server.get(), {}};
    Caller c;
    c.dial(port_of(server.get()));
    ASSERT_TRUE(pump_until({&s}, {&c.raw}, [&] { return c.challenged(); }));
    c.raw.send(c.peer, client_packet("u1", "N", "", "hi", ""));
    ASSERT_TRUE(pump_until({&s}, {&c.raw}, [&] { return s.count("hi") == 1; }));

    // The peer services nothing from now on, so nothing sent to it is
    // acknowledged; what it sends still arrives.
    std::mt19937 rng(5);
    for (int i = 0; i < 40; i++) {
        std::string noise(1000, '\0');
        for (auto& ch : noise) ch = static_cast<char>(rng());
        server->send("u1", "big", noise, 1);
    }
    for (int i = 0; i < 20; i++) {
        std::string p = client_packet("u1", "N", "", "P", std::to_string(i));
        enet_peer_send(c.peer, 0, enet_packet_create(p.data(), p.size(), ENET_PACKET_FLAG_RELIABLE));
    }
    enet_host_flush(c.raw.host);
    testing::internal::CaptureStdout();
    s.pump();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(server->count_peers(), 0);
    EXPECT_EQ(s.types(), (Types{"join", "hi", "leave"}));
    const std::string said = "net: dropping connection \"u1\" from 127.0.0.1: ";
    size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    size_t waiting = std::stoul(log.substr(at + said.size()));
    EXPECT_GT(waiting, host->max_unacked);
    EXPECT_LE(waiting, host->max_unacked + 1200) << "more than one message past the bound was queued";
}

// A host and one player ("u2", Bob) on it: the bystander of a flood.
class NetFlood : public testing::Test {
protected:
    NetPtr server = make_server("");
    NetServer* host = static_cast<NetServer*>(server.get());
    Ep s{server.get(), {}};
    NetPtr player = make_client(port_of(server.get()), "u2", "Bob", "");
    Ep b{player.get(), {}};
    void SetUp() override { player->open(); }

    // A bare connection joins as "u1" and sends `count` copies of `packet`
    // on a stopped clock, the host looking every `every` of them; true once
    // the host dropped it. The log of the flood goes to *log.
    bool flood_with(const std::string& packet, int count, int every, std::string* log) {
        Caller c;
        c.dial(port_of(server.get()));
        EXPECT_TRUE(pump_until({&s, &b}, {&c.raw}, [&] { return c.challenged() && s.count("join") == 1; }));
        frozen_at = counted_clock();
        testing::internal::CaptureStdout();
        for (int i = 0; i < count; i++) {
            enet_peer_send(c.peer, 0, enet_packet_create(packet.data(), packet.size(), ENET_PACKET_FLAG_RELIABLE));
            if (i % every == every - 1) {
                enet_host_flush(c.raw.host);
                s.pump();
            }
        }
        enet_host_flush(c.raw.host);
        bool gone = pump_until({&s, &b}, {&c.raw}, [&] { return s.count("leave") == 1; });
        *log = testing::internal::GetCapturedStdout();
        frozen_at = 0;
        return gone;
    }

    // The log says the flooding connection "u1" from `from` went for sending
    // more than `what`.
    static void expect_dropped(const std::string& log, const std::string& from, const std::string& what) {
        EXPECT_NE(log.find("net: dropping connection \"u1\" from " + from + ": sent more than " + what),
                  std::string::npos)
            << log.substr(0, 2000);
    }
    // The log says a connection from `from` was then turned away.
    static void expect_turned_away(const std::string& log, const std::string& from) {
        EXPECT_NE(log.find("net: refused a connection from " + from + ": a connection from there flooded the host lately"),
                  std::string::npos);
    }

    // The other player is still served.
    void expect_bob_served() {
        server->send("u2", "after", "", 1);
        EXPECT_TRUE(pump_until({&s, &b}, {}, [&] { return b.count("after") == 1; }));
        EXPECT_EQ(server->count_peers(), 1);
    }
};

// A connection that sends more messages in one second than any player's
// commands make is dropped at the one past the bound, with what it sent that
// still waits, and the host goes on serving the others. (The game clock
// stands still, so the whole flood falls into one second however slow the
// machine.)
TEST_F(NetFlood, AFloodOfMessagesIsDroppedAndTheOthersPlayOn) {
    std::string log;
    bool gone = flood_with(client_packet("u1", "N", "", "zz", ""), host->max_per_second + 500, 500, &log);
    EXPECT_TRUE(gone) << "the flooding connection stayed";
    EXPECT_LE(s.count("zz"), host->max_per_second);
    expect_dropped(log, "127.0.0.1", std::to_string(host->max_per_second) + " messages in one second");
    expect_bob_served();
}

// Well within the message and datagram budgets, a connection whose packets of
// a kilobyte each unpack to 64 KiB is dropped once its bytes pass their own
// budget, and the host goes on serving the others.
TEST_F(NetFlood, AFloodOfBigMessagesIsDropped) {
    const std::string p = client_packet("u1", "N", "", "zz", std::string(65536 - 64, 'x'));
    ASSERT_LT(p.size(), 1100u);
    const int flood = host->max_bytes_per_ten_seconds / 65536 + 50;
    ASSERT_LT(flood, host->max_datagrams_per_second);
    std::string log;
    bool gone = flood_with(p, flood, 50, &log);
    EXPECT_TRUE(gone) << "the flooding connection stayed";
    EXPECT_LE(s.count("zz"), host->max_bytes_per_ten_seconds / 65536);
    expect_dropped(log, "127.0.0.1", std::to_string(host->max_bytes_per_ten_seconds) + " bytes in ten seconds");
    expect_bob_served();
}

// Every admission makes the host resend the whole world: an address whose
// connections join, go and join again is turned away once it passes its
// budget of admissions, while a player from elsewhere plays on.
TEST_F(NetFlood, JoinChurnFromOneAddressIsTurnedAway) {
    frozen_at = counted_clock();
    Raw churn(1, true, "127.0.0.2");
    const int rounds = host->max_joins_per_ten_seconds + 3;
    testing::internal::CaptureStdout();
    for (int i = 0; i < rounds; i++) {
        size_t heard = churn.count(ENET_EVENT_TYPE_RECEIVE);
        ENetPeer* cp = churn.connect(port_of(server.get()), NET_VERSION);
        // A turned-away dial hears nothing at all: only it waits the time out.
        if (!pump_until({&s, &b}, {&churn}, [&] { return churn.count(ENET_EVENT_TYPE_RECEIVE) > heard; }, 10000))
            break;  // no challenge: turned away
        churn.send(cp, client_packet("c" + std::to_string(i), "N", "", "hi", ""));
        pump_until({&s, &b}, {&churn}, [&] { return s.count("hi") == i + 1 || server->count_peers() == 1; });
        enet_peer_disconnect_now(cp, 0);
        enet_host_flush(churn.host);
        pump_until({&s, &b}, {&churn}, [&] { return server->count_peers() == 1; });
    }
    std::string log = testing::internal::GetCapturedStdout();
    frozen_at = 0;
    EXPECT_EQ(s.count("join"), host->max_joins_per_ten_seconds + 1);  // Bob's, then the churn's
    EXPECT_NE(log.find("from 127.0.0.2: joined more than " + std::to_string(host->max_joins_per_ten_seconds) +
                       " times in ten seconds"),
              std::string::npos)
        << log.substr(0, 2000);
    expect_turned_away(log, "127.0.0.2");
    expect_bob_served();
}

// A connection that sends datagram after datagram, each far below the message
// budget, is dropped once it passes the datagram budget, before ENet decodes
// the rest, while a player already connected from elsewhere plays on at a
// player's pace. Its address may dial again at once: a rate says nothing of
// who sent it. (The game clock stands still: the flood falls into one second.)
TEST_F(NetFlood, AFloodOfDatagramsIsDroppedAndItsAddressMayDialAgain) {
    Raw flood(1, true, "127.0.0.2");
    ENetPeer* fp = flood.connect(port_of(server.get()), NET_VERSION);
    ASSERT_TRUE(pump_until({&s, &b}, {&flood}, [&] {
        return flood.count(ENET_EVENT_TYPE_RECEIVE) == 1 && s.count("join") == 1;
    }));
    flood.send(fp, client_packet("u1", "N", "", "hi", ""));
    ASSERT_TRUE(pump_until({&s, &b}, {&flood}, [&] { return s.count("hi") == 1; }));

    frozen_at = counted_clock();
    const std::string p = client_packet("u1", "N", "", "zz", "");
    const int datagrams = host->max_datagrams_per_second + 200;
    ASSERT_LT(datagrams, host->max_per_second);
    testing::internal::CaptureStdout();
    int pace = 0;
    for (int i = 0; i < datagrams; i++) {
        flood.send(fp, p);  // one packet, flushed: a datagram of its own
        if (i % 100 == 99) {
            player->send("", "move", std::to_string(pace++), 1);
            s.pump();
            b.pump();
            flood.service();  // the acknowledgements: its window stays open, one packet a datagram
        }
    }
    bool gone = pump_until({&s, &b}, {&flood}, [&] { return s.count("leave") == 1; });
    // The flood dials again from its address; the player's own messages all came.
    Raw again(1, true, "127.0.0.2");
    ENetPeer* ap = again.connect(port_of(server.get()), NET_VERSION);
    pump_until({&s, &b}, {&again, &flood}, [&] { return again.count(ENET_EVENT_TYPE_RECEIVE) == 1; });
    std::string log = testing::internal::GetCapturedStdout();
    frozen_at = 0;
    EXPECT_TRUE(gone) << "the flooding connection stayed";
    EXPECT_LT(s.count("zz"), host->max_datagrams_per_second + 1);
    expect_dropped(log, "127.0.0.2", std::to_string(host->max_datagrams_per_second) + " datagrams in one second");
    EXPECT_EQ(again.count(ENET_EVENT_TYPE_RECEIVE), 1u) << "the flood's address was turned away";
    EXPECT_EQ(log.find("flooded the host lately"), std::string::npos);
    EXPECT_EQ(s.count("move"), pace);
    enet_peer_disconnect_now(ap, 0);
    enet_host_flush(again.host);
    expect_bob_served();
}


// The look at each datagram, on crafted ones: a datagram is judged whole
// against the marks its connection had when it came, its own-channel numbers
// wrap at 16 bits, an acknowledgement counts only with the time its command
// went out, the handshake has one echo, and a client takes only the answer
// to its own request. Two bare ENet ends on the loopback make the
// connection; each datagram is put where ENet reads it.
TEST(NetGuard, ADatagramIsJudgedWholeAgainstWhereItsConnectionStands) {
    Raw a(1, true), b(1);
    b.connect(a.host->address.port, NET_VERSION);
    ASSERT_TRUE(pump_until({}, {&a, &b}, [&] { return a.count(ENET_EVENT_TYPE_CONNECT) && b.count(ENET_EVENT_TYPE_CONNECT); }));
    ENetPeer* e = a.ev[0].peer;  // a's end
    // A reliable packet of a's goes out and stays unacknowledged: b reads nothing more.
    ENetPacket* pk = enet_packet_create("x", 1, ENET_PACKET_FLAG_RELIABLE);
    ASSERT_EQ(enet_peer_send(e, 0, pk), 0);
    enet_host_flush(a.host);
    ASSERT_FALSE(enet_list_empty(&e->sentReliableCommands));
    const auto* out = reinterpret_cast<const ENetOutgoingCommand*>(enet_list_front(&e->sentReliableCommands));
    ASSERT_EQ(out->command.header.channelID, 0);
    const uint16_t seq = out->reliableSequenceNumber;
    const uint16_t sent = static_cast<uint16_t>(out->sentTime);

    auto own = [](int kind, uint16_t n) {
        return command_of(command_head(flagged(kind, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0xFF, n));
    };
    auto ping = [&](uint16_t n) { return own(ENET_PROTOCOL_COMMAND_PING, n); };
    auto bye = [&](uint16_t n) { return own(ENET_PROTOCOL_COMMAND_DISCONNECT, n); };
    auto ack = [](uint8_t channel, uint16_t n, uint16_t time) {
        ENetProtocol c = command_head(ENET_PROTOCOL_COMMAND_ACKNOWLEDGE, channel, 0);
        c.acknowledge.receivedReliableSequenceNumber = ENET_HOST_TO_NET_16(n);
        c.acknowledge.receivedSentTime = ENET_HOST_TO_NET_16(time);
        return command_of(c);
    };
    auto answer = [](uint32_t id, uint16_t n) {
        ENetProtocol c = command_head(flagged(ENET_PROTOCOL_COMMAND_VERIFY_CONNECT, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0xFF, n);
        c.verifyConnect.connectID = id;
        return command_of(c);
    };
    NetGuardPeer g;
    const NetGuardPackets* look = nullptr;
    // Judges the datagram of these commands from the other end, whose
    // own-channel mark is `mark`, with e in `state`.
    auto judge = [&](const std::vector<std::string>& commands, uint16_t mark, bool hosting = true,
                     ENetPeerState state = ENET_PEER_STATE_CONNECTED, bool fresh = true) {
        if (fresh) {
            g = NetGuardPeer();
            g.known = 1;
            g.connect_id = e->connectID;
        }
        g.high = mark;
        std::string d = header_of(0, 0);
        for (const std::string& c : commands) d += c;
        memcpy(a.host->packetData[0], d.data(), d.size());
        a.host->receivedData = a.host->packetData[0];
        a.host->receivedDataLength = d.size();
        ENetPeerState was = e->state;
        e->state = state;
        NetGuardResult r = net_guard_filter(a.host, e, &g, ENET_PROTOCOL_HEADER_FLAG_SENT_TIME, hosting, look);
        e->state = was;
        return r;
    };
    auto taken = [](const NetGuardResult& r) { return !r.forged && r.taken; };

    // The marks wrap: pings in turn across 0 move the mark there.
    EXPECT_TRUE(taken(judge({ping(65535), ping(0)}, 65534)));
    EXPECT_EQ(g.high, 0);
    NetGuardResult r = judge({ping(65533)}, 0);  // a resend from before the wrap: only acknowledged again
    EXPECT_TRUE(!r.forged && !r.taken && !r.empty);
    EXPECT_TRUE(taken(judge({bye(1)}, 65534)));
    // A ping out of turn waits for the one before it.
    EXPECT_TRUE(taken(judge({ping(102)}, 100)));
    EXPECT_EQ(g.high, 100);
    EXPECT_TRUE(taken(judge({ping(101)}, 100, true, ENET_PEER_STATE_CONNECTED, false)));
    EXPECT_EQ(g.high, 102);
    // A real peer has one or two of its own commands out: a datagram takes
    // no more than NET_GUARD_OWN_AHEAD ahead, the rest are taken out (they
    // come again in turn), and none counts as proof of the peer; one whose
    // own commands lie further apart than a real peer's takes none.
    r = judge({ping(96), ping(101), ping(102)}, 100);
    EXPECT_TRUE(!r.forged && !r.taken && !r.empty && r.dropped == 2) << r.dropped;
    EXPECT_EQ(g.high, 100);
    r = judge({ping(101), ping(102), ping(103), ping(104)}, 100);
    EXPECT_TRUE(taken(r) && r.dropped == 2 && !r.proven) << r.dropped;
    EXPECT_EQ(g.high, 102);
    // Nor faster than a real peer numbers them: NET_GUARD_OWN_PER_SECOND.
    r = judge({ping(103)}, 102, true, ENET_PEER_STATE_CONNECTED, false);
    EXPECT_TRUE(!r.forged && r.empty && r.dropped == 1);
    g.own_at -= 1000 / NET_GUARD_OWN_PER_SECOND;
    EXPECT_TRUE(taken(judge({ping(103)}, 102, true, ENET_PEER_STATE_CONNECTED, false)));
    EXPECT_EQ(g.high, 103);

    // Disconnects: at once up to 4 ahead; a little further, or behind,
    // taken out; far ahead, or two in a datagram, forged.
    EXPECT_TRUE(taken(judge({bye(104)}, 100)));
    for (uint16_t n : {105, 132, 100, 90}) {
        r = judge({bye(n)}, 100);
        EXPECT_TRUE(!r.forged && !r.taken && r.empty) << n;
    }
    EXPECT_TRUE(judge({bye(133)}, 100).forged);
    EXPECT_TRUE(judge({bye(101), bye(102)}, 100).forged);
    EXPECT_TRUE(judge({bye(90), bye(101)}, 100).forged);
    // Where bookkeeping commands took the last numbers (perhaps a forger's,
    // in place of the leaving peer's), the window of 4 reaches back over
    // them, and as much less ahead.
    for (int kept = 1; kept <= NET_GUARD_END_BEHIND; kept++) {
        for (int d = -3; d <= 5; d++) {
            judge({}, 100);
            g.kept = static_cast<uint8_t>(kept);
            r = judge({bye(static_cast<uint16_t>(100 + d))}, 100, true, ENET_PEER_STATE_CONNECTED, false);
            EXPECT_EQ(taken(r), d >= 1 - kept && d <= NET_GUARD_END_AHEAD - kept) << kept << " kept, at " << d;
        }
    }
    // And a datagram that asks for an acknowledgement without saying when
    // it was sent is no real peer's (ENet would act on it and stop).
    {
        judge({}, 100);
        std::string d = header_of(0, 0, 0, false) + bye(101);
        memcpy(a.host->packetData[0], d.data(), d.size());
        a.host->receivedData = a.host->packetData[0];
        a.host->receivedDataLength = d.size();
        EXPECT_TRUE(net_guard_filter(a.host, e, &g, 0, true, nullptr).forged);
    }
    // Packing: one command outside its window takes the datagram with it,
    // and ENet never sends more than 32 commands in one.
    EXPECT_TRUE(judge({ping(101), ping(140)}, 100).forged);
    EXPECT_EQ(g.high, 100);
    std::vector<std::string> behind;
    for (uint16_t n = 50; n < 82; n++) behind.push_back(ping(n));
    EXPECT_FALSE(judge(behind, 100).forged);
    behind.push_back(ping(82));
    EXPECT_TRUE(judge(behind, 100).forged);

    // Acknowledgements: of the packet out with the time it went, taken;
    // with another time, or of what was never sent, or of a time still to
    // come, forged; of one acknowledged already, only taken out.
    EXPECT_TRUE(taken(judge({ack(0, seq, sent)}, 100)));
    EXPECT_TRUE(judge({ack(0, seq, static_cast<uint16_t>(sent - 1))}, 100).forged);
    EXPECT_TRUE(judge({ack(0, static_cast<uint16_t>(seq + 3), sent)}, 100).forged);
    EXPECT_TRUE(judge({ack(0, seq, static_cast<uint16_t>(sent + 5000))}, 100).forged);
    EXPECT_TRUE(judge({ack(0, seq, static_cast<uint16_t>(sent - 1)), ack(0, seq, sent)}, 100).forged);
    // A copy the network doubled is acknowledged twice with one time; a
    // peer that was busy while the packet went three times names each
    // sending it read, but no more times than it was sent.
    EXPECT_TRUE(taken(judge({ack(0, seq, sent), ack(0, seq, sent), ack(0, seq, sent)}, 100)));
    auto* resent = const_cast<ENetOutgoingCommand*>(out);
    resent->sendAttempts = 3;
    const uint16_t before = static_cast<uint16_t>(sent - 600), earlier = static_cast<uint16_t>(sent - 300);
    EXPECT_TRUE(taken(judge({ack(0, seq, before), ack(0, seq, earlier), ack(0, seq, sent)}, 100)));
    EXPECT_TRUE(judge({ack(0, seq, before), ack(0, seq, earlier), ack(0, seq, static_cast<uint16_t>(sent - 100)),
                       ack(0, seq, sent)}, 100).forged);
    resent->sendAttempts = 1;
    r = judge({ack(0, static_cast<uint16_t>(seq - 1), sent)}, 100);
    EXPECT_TRUE(!r.forged && !r.taken && r.empty);

    // Fragments: where every packet must pass the look, a later one is
    // taken only into a packet whose first fragment ENet holds or reads just
    // before it; one numbered out of turn from its start is forged, and
    // one split smaller than any MTU makes them is forged too.
    auto fragment = [](uint16_t start, uint32_t number, uint32_t count, uint16_t n, uint32_t each = 600) {
        ENetProtocol c = command_head(flagged(ENET_PROTOCOL_COMMAND_SEND_FRAGMENT, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0, n);
        c.sendFragment.startSequenceNumber = ENET_HOST_TO_NET_16(start);
        c.sendFragment.fragmentCount = ENET_HOST_TO_NET_32(count);
        c.sendFragment.fragmentNumber = ENET_HOST_TO_NET_32(number);
        c.sendFragment.totalLength = ENET_HOST_TO_NET_32(count * each);
        c.sendFragment.fragmentOffset = ENET_HOST_TO_NET_32(number * each);
        c.sendFragment.dataLength = ENET_HOST_TO_NET_16(4);
        return command_of(c, "abcd");
    };
    const uint16_t next = static_cast<uint16_t>(e->channels[0].incomingReliableSequenceNumber + 1);
    EXPECT_TRUE(judge({fragment(next, 1, 2, static_cast<uint16_t>(next + 1), 4)}, 100).forged);
    EXPECT_TRUE(taken(judge({fragment(next, 1, 2, static_cast<uint16_t>(next + 1))}, 100)));
    const NetGuardPackets strict{nullptr, nullptr, true};
    look = &strict;
    r = judge({fragment(next, 1, 2, static_cast<uint16_t>(next + 1))}, 100);
    EXPECT_TRUE(!r.forged && !r.taken && r.empty && r.dropped == 1);
    EXPECT_TRUE(taken(judge({fragment(next, 0, 2, next), fragment(next, 1, 2, static_cast<uint16_t>(next + 1))}, 100)));
    EXPECT_EQ(judge({fragment(next, 0, 2, next), fragment(next, 1, 2, static_cast<uint16_t>(next + 1))}, 100).dropped, 0);
    EXPECT_TRUE(judge({fragment(next, 1, 2, static_cast<uint16_t>(next + 7))}, 100).forged);
    look = nullptr;
    // The handshake: its first acknowledgement must echo the answer's number
    // and a time it went out; any other ends it, and the right one after it
    // does not count.
    auto handshake = [&](const std::vector<std::string>& commands) {
        g = NetGuardPeer();
        g.known = 1;
        g.connect_id = e->connectID;
        net_guard_note_answer(&g, 700, 4000);
        net_guard_note_answer(&g, 700, 4600);  // a resend
        return judge(commands, 100, true, ENET_PEER_STATE_ACKNOWLEDGING_CONNECT, false);
    };
    EXPECT_TRUE(taken(handshake({ack(0xFF, 700, 4600), ping(101)})));
    EXPECT_TRUE(taken(handshake({ack(0xFF, 700, 4000)})));
    for (const auto& wrong : {ack(0xFF, 700, 4001), ack(0xFF, 1, 4000), ack(0, 700, 4000)}) {
        r = handshake({wrong, ack(0xFF, 700, 4000)});
        EXPECT_TRUE(r.wrong_echo && r.forged);
    }

    // A client takes only the answer to its own request, then a resend of
    // that answer (which ENet acknowledges again) and nothing else.
    EXPECT_TRUE(judge({answer(e->connectID + 1, 900)}, 1, false, ENET_PEER_STATE_CONNECTING).forged);
    r = judge({answer(e->connectID, 900)}, 1, false, ENET_PEER_STATE_CONNECTING);
    EXPECT_TRUE(taken(r) && r.answered);
    EXPECT_EQ(g.high, 900);
    EXPECT_EQ(g.answer, 900);
    r = judge({answer(e->connectID, 900)}, 900, false, ENET_PEER_STATE_CONNECTED, false);
    EXPECT_TRUE(!r.forged && !r.empty && !r.answered);
    EXPECT_TRUE(judge({answer(e->connectID, 901)}, 900, false, ENET_PEER_STATE_CONNECTED, false).forged);
    // While it connects, a disconnect from the host (which gave the request up) is taken.
    EXPECT_TRUE(taken(judge({bye(5)}, 1, false, ENET_PEER_STATE_CONNECTING)));

    // A queue held far ahead (a line that lost a packet, or a forger's):
    // ENet files each packet by walking its queue from the end, so what a
    // connection may make it walk past, beyond the channel's next packet, is
    // NET_GUARD_WALK_PER_MS packets a millisecond, and a command past that
    // goes as the network may drop it. ENet holds these from b's own
    // datagrams.
    auto reliable = [](uint16_t n) {
        ENetProtocol c = command_head(flagged(ENET_PROTOCOL_COMMAND_SEND_RELIABLE, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0, n);
        c.sendReliable.dataLength = ENET_HOST_TO_NET_16(4);
        return command_of(c, "abcd");
    };
    auto held = [&] {
        size_t n = 0;
        const ENetList* q = &e->channels[0].incomingReliableCommands;
        for (const ENetListNode* it = q->sentinel.next; it != &q->sentinel; it = it->next) n++;
        return n;
    };
    const uint16_t mark = e->channels[0].incomingReliableSequenceNumber;
    const uint16_t low = static_cast<uint16_t>(mark + 3);
    const uint16_t count = 3000;
    ENetAddress to = a.host->address;
    enet_address_set_host(&to, "127.0.0.1");
    for (uint16_t i = 0; i < count; i += ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS) {
        std::string d = header_of(e->incomingPeerID, e->incomingSessionID);
        for (uint16_t k = i; k < i + ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS && k < count; k++)
            d += reliable(static_cast<uint16_t>(low + k));
        ENetBuffer buffer{d.data(), d.size()};
        ASSERT_EQ(enet_socket_send(b.host->socket, &to, &buffer, 1), static_cast<int>(d.size()));
    }
    ASSERT_TRUE(pump_until({}, {&a}, [&] { return held() == count; })) << held();
    const uint16_t top = static_cast<uint16_t>(low + count - 1);
    auto copies = [&](uint16_t n, int times) { return std::vector<std::string>(times, reliable(n)); };
    // With the queue counted as the guard let it in, `left` still to walk
    // as of `ago` ms before now.
    auto deep = [&](const std::vector<std::string>& commands, uint32_t left, uint32_t ago = 0) {
        g = NetGuardPeer();
        g.known = 1;
        g.connect_id = e->connectID;
        g.held = count;
        g.walk_left = left;
        g.walk_at = a.host->serviceTime - ago;
        return judge(commands, 100, false, ENET_PEER_STATE_CONNECTED, false);
    };
    // Copies of one 1,000 below the highest: as many walks as are left.
    r = deep(copies(static_cast<uint16_t>(top - 1000), ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS), 2999);
    EXPECT_TRUE(!r.forged && !r.empty && r.dropped == ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS - 2) << r.dropped;
    EXPECT_EQ(g.walk_left, 999u);
    r = deep(copies(static_cast<uint16_t>(top - 1000), ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS), 0, 1);
    EXPECT_EQ(r.dropped, ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS - static_cast<int>(NET_GUARD_WALK_PER_MS / 1000));
    // With nothing left, copies of the lowest go; the channel's next packet
    // and one past the highest are still taken.
    std::vector<std::string> mixed = copies(low, 2);
    mixed.push_back(reliable(static_cast<uint16_t>(mark + 1)));
    mixed.push_back(reliable(static_cast<uint16_t>(top + 1)));
    r = deep(mixed, 0);
    EXPECT_TRUE(taken(r) && r.dropped == 2) << r.dropped;
}

// Datagrams forged with a player's own address and port, naming the
// player's connection under every session, hold nothing that ENet would take
// from it (no command, a compressed nothing, a packet for a channel it does
// not have), or name it under a session that is not its own. However many
// come, past its budget under each session, they cost the player nothing:
// no drop, and its address is not turned away.
TEST_F(NetFlood, ForgedDatagramsInAPlayersNameCostItNothing) {
    ASSERT_TRUE(pump_until({&s, &b}, {}, [&] { return s.count("join") == 1; }));
    ASSERT_EQ(host->peers.size(), 1u);
    const ENetPeer* bob = host->peers[0]->peer;
    const uint16_t id = bob->incomingPeerID;
    // A compressed run of zero bytes: decoded, still no command.
    std::string zeros(64, '\0');
    std::string squeezed(256, '\0');
    ENetBuffer in{zeros.data(), zeros.size()};
    void* coder = enet_range_coder_create();
    size_t n = enet_range_coder_compress(coder, &in, 1, zeros.size(), reinterpret_cast<enet_uint8*>(squeezed.data()),
                                         squeezed.size());
    enet_range_coder_destroy(coder);
    ASSERT_GT(n, 0u);
    squeezed.resize(n);
    // A reliable packet for channel 3 of a connection of one channel.
    const std::string stray = command_of(
        command_head(flagged(ENET_PROTOCOL_COMMAND_SEND_RELIABLE, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 3, 1));
    // An acknowledgement ENet would act on (of a time just past), under
    // the sessions that are not the connection's.
    auto ack = [&] {
        ENetProtocol c = command_head(ENET_PROTOCOL_COMMAND_ACKNOWLEDGE, 0, 1);
        c.acknowledge.receivedReliableSequenceNumber = ENET_HOST_TO_NET_16(1);
        c.acknowledge.receivedSentTime = ENET_HOST_TO_NET_16(static_cast<uint16_t>(server->enet_host->serviceTime - 5));
        return command_of(c);
    };
    // An unreliable packet in the player's name, in turn after what its
    // channel delivered: under the connection's own session ENet would take
    // it, so under any other it must not count either.
    const std::string unreliable = [&] {
        const std::string chat = client_packet("u2", "Bob", "", "message", "forged");
        ENetProtocol u = command_head(ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE, 0, bob->channels[0].incomingReliableSequenceNumber);
        u.sendUnreliable.unreliableSequenceNumber =
            ENET_HOST_TO_NET_16(static_cast<uint16_t>(bob->channels[0].incomingUnreliableSequenceNumber + 1));
        u.sendUnreliable.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(chat.size()));
        return command_of(u, chat);
    }();
    const int port = port_of(server.get());

    frozen_at = counted_clock();
    // Each kind past the budget of a second for each session it names.
    const int budget = host->max_datagrams_per_second + 500;
    testing::internal::CaptureStdout();
    int sent = 0;
    auto forge = [&](const std::string& d) {
        if (!player->enet_host) return;  // the player was dropped, and its endpoint closed
        Forger::send(player->enet_host->socket, port, d);
        if (++sent % 100 == 0) {
            s.pump();
            b.pump();
        }
    };
    for (int i = 0; i < 4 * budget; i++) {
        int session = i % 4;
        switch (i / 4 % 3) {
            case 0: forge(header_of(id, session) + std::string(8, '\0')); break;
            case 1: forge(header_of(id, session, ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) + squeezed); break;
            default: forge(header_of(id, session) + stray); break;
        }
    }
    for (int i = 0; i < 2 * budget; i++) {
        int session = (bob->incomingSessionID + 1 + i % 3) % 4;
        forge(header_of(id, session) + (i % 2 ? ack() : unreliable));
    }
    settle({&s, &b}, {});
    // Another connection from the player's address is answered.
    Raw again(1);
    again.connect(port, NET_VERSION);
    pump_until({&s, &b}, {&again}, [&] { return again.count(ENET_EVENT_TYPE_RECEIVE) == 1; });
    std::string log = testing::internal::GetCapturedStdout();
    frozen_at = 0;
    EXPECT_EQ(log.find("dropping connection"), std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(s.count("leave"), 0);
    EXPECT_EQ(s.count("message"), 0) << "a packet under another session was taken";
    EXPECT_EQ(again.count(ENET_EVENT_TYPE_RECEIVE), 1u) << "the player's address was turned away";
    server->send("u2", "after", "", 1);
    pump_until({&s, &b}, {}, [&] { return b.count("after") == 1 || b.count("disconnect"); });
    EXPECT_EQ(b.count("after"), 1);
}

// Eight connections from one address, each sending small messages well
// within its own budgets, together make the host handle no more than twice
// one connection's budget: past its share, a connection's messages count for
// its address, and the one that takes the address past the budget is
// dropped. Bob, behind the same address at a player's pace, plays on, and
// two players from two other addresses have every ping answered throughout.
// The eight joins are answered with the world one at a time. (The game clock
// stands still during the flood: it falls into one second and one span of
// ten.)
TEST_F(NetFlood, EightConnectionsOfOneAddressAreBoundedAsOne) {
    host->max_per_address = 9;  // the eight, and Bob
    host->max_per_second = host->max_per_ten_seconds = 4000;
    const int flooders = 8, rounds = 30, burst = 100;  // 3,000 messages each
    ASSERT_LT(rounds * burst, host->max_per_second);
    ASSERT_TRUE(pump_until({&s, &b}, {}, [&] { return s.count("join") == 1; }));
    const uint32_t flood_ip = host->peers[0]->peer->address.host;  // Bob's, 127.0.0.1

    // The host answers pings, and holds joins whose resend must wait, as
    // the world sync does.
    size_t echoed = 0;
    int most_resending = 0, held = 0;
    auto host_pump = [&] {
        s.pump();
        for (; echoed < s.got.size(); echoed++) {
            const NetMessage& m = s.got[echoed];
            if (m.type == "P") server->send(m.uid, "P", m.value, 1);
            if (m.type == "join") held += host->take_held_join(m.uid);
        }
        int resending = 0;
        for (const NetPeer* p : host->peers) resending += p->peer->address.host == flood_ip && p->resend != 0;
        most_resending = std::max(most_resending, resending);
    };
    struct Ends {
        std::unique_ptr<Raw> raw;
        ENetPeer* peer;
    };
    std::vector<Ends> flood, players;
    std::vector<Raw*> raws;
    for (int i = 0; i < flooders + 2; i++) {
        const char* at = i < flooders ? "127.0.0.1" : i == flooders ? "127.0.0.2" : "127.0.0.3";
        auto raw = std::make_unique<Raw>(1, true, at);
        ENetPeer* peer = raw->connect(port_of(server.get()), NET_VERSION);
        raws.push_back(raw.get());
        (i < flooders ? flood : players).push_back({std::move(raw), peer});
    }
    auto all_challenged = [&] {
        for (Raw* r : raws)
            if (r->count(ENET_EVENT_TYPE_RECEIVE) == 0) return false;
        return true;
    };
    auto pump_all = [&] {
        host_pump();
        b.pump();
        for (Raw* r : raws) r->service();
    };
    auto pump_while = [&](const std::function<bool()>& done) {
        auto start = Clock::now();
        while (!done() && ms_since(start) < z2test::kHangMs) pump_all();
        return done();
    };
    ASSERT_TRUE(pump_while(all_challenged));
    for (int i = 0; i < flooders; i++) flood[i].raw->send(flood[i].peer, client_packet("f" + std::to_string(i), "N", "", "hi", ""));
    for (int i = 0; i < 2; i++) players[i].raw->send(players[i].peer, client_packet("p" + std::to_string(i), "N", "", "hi", ""));
    ASSERT_TRUE(pump_while([&] { return s.count("hi") == flooders + 2; }));
    // Every join's resend goes out, one after another from the flood's address.
    ASSERT_TRUE(pump_while([&] {
        for (const NetPeer* p : host->peers)
            if (p->resend || p->resend_again) return false;
        return true;
    }));
    EXPECT_EQ(most_resending, 1);
    EXPECT_GE(held, flooders - 1) << "the joins' resends did not wait for each other";
    EXPECT_EQ(s.count("refresh"), held);

    frozen_at = counted_clock();
    testing::internal::CaptureStdout();
    int pings = 0;
    for (int r = 0; r < rounds; r++) {
        for (int i = 0; i < flooders; i++) {
            ENetPeer* fp = flood[i].peer;
            if (fp->state != ENET_PEER_STATE_CONNECTED) continue;
            std::string p = client_packet("f" + std::to_string(i), "N", "", "zz", "");
            for (int k = 0; k < burst; k++)
                enet_peer_send(fp, 0, enet_packet_create(p.data(), p.size(), ENET_PACKET_FLAG_RELIABLE));
            enet_host_flush(flood[i].raw->host);
        }
        for (int i = 0; i < 2; i++) {
            std::string p = client_packet("p" + std::to_string(i), "N", "", "P", std::to_string(r));
            enet_peer_send(players[i].peer, 0, enet_packet_create(p.data(), p.size(), ENET_PACKET_FLAG_RELIABLE));
            enet_host_flush(players[i].raw->host);
        }
        player->send("", "move", std::to_string(r), 1);
        pings++;
        pump_all();
    }
    auto answered = [&](const Ends& e) {
        int n = 0;
        for (const Raw::Ev* ev : e.raw->all(ENET_EVENT_TYPE_RECEIVE)) n += decode(ev->payload).first == "P";
        return n;
    };
    bool all_answered = pump_while([&] {
        return answered(players[0]) == pings && answered(players[1]) == pings && s.count("move") == pings;
    });
    std::string log = testing::internal::GetCapturedStdout();
    frozen_at = 0;
    EXPECT_TRUE(all_answered) << answered(players[0]) << " and " << answered(players[1]) << " of " << pings;
    const int handled = s.count("zz");
    const int share = host->max_per_second / host->max_per_address;
    EXPECT_LE(handled, host->max_per_second + host->max_per_address * share) << "the flood went unbounded";
    EXPECT_GE(handled, flooders * share);
    EXPECT_NE(log.find("with the other connections of its address, sent more than 4000 messages in one second"),
              std::string::npos)
        << log.substr(0, 2000);
    for (const char* who : {"\"u2\"", "\"p0\"", "\"p1\""})
        EXPECT_EQ(log.find(std::string("dropping connection ") + who), std::string::npos) << who << log.substr(0, 2000);
    int flood_left = 0;
    for (const NetPeer* p : host->peers) flood_left += p->uid[0] == 'f';
    EXPECT_EQ(flood_left, 0);
    server->send("u2", "after", "", 1);
    EXPECT_TRUE(pump_while([&] { return b.count("after") == 1; }));
}

// A connection that stops acknowledging (one that hears nothing, or a
// stranger behind the same address who never answers) holds the world its
// address's next join waits for only a while: that join is answered, as a
// "refresh", while the deaf one is still there.
TEST_F(NetFlood, ADeafConnectionHoldsItsAddresssNextJoinOnlyAWhile) {
    host->resend_hold_ms = 500;
    ASSERT_TRUE(pump_until({&s, &b}, {}, [&] { return s.count("join") == 1; }));
    const int port = port_of(server.get());
    Caller deaf("127.0.0.2"), late("127.0.0.2");
    deaf.dial(port);
    late.dial(port);
    ASSERT_TRUE(pump_until({&s, &b}, {&deaf.raw, &late.raw}, [&] { return deaf.challenged() && late.challenged(); }));
    // The host answers each join with the world, as the world sync does,
    // unless the join is held.
    size_t read = 0;
    int held = 0;
    auto host_pump = [&] {
        s.pump();
        b.pump();
        for (; read < s.got.size(); read++) {
            const NetMessage& m = s.got[read];
            if (m.type != "join") continue;
            if (host->take_held_join(m.uid)) held++;
            else for (int k = 0; k < 8; k++) server->send(m.uid, "world", std::string(4000, 'w'), 1);
        }
    };
    // The deaf one joins; from now on it acknowledges nothing.
    deaf.raw.send(deaf.peer, client_packet("d1", "N", "", "hi", ""));
    auto pump_while = [&](const std::function<bool()>& done) {
        auto start = Clock::now();
        while (!done() && ms_since(start) < z2test::kHangMs) {
            host_pump();
            late.raw.service();
        }
        return done();
    };
    ASSERT_TRUE(pump_while([&] { return s.count("hi") == 1; }));
    late.raw.send(late.peer, client_packet("l1", "N", "", "hi", ""));
    ASSERT_TRUE(pump_while([&] { return s.count("hi") == 2; }));
    EXPECT_EQ(held, 1) << "the second join of the address did not wait for the first one's world";
    ASSERT_TRUE(pump_while([&] { return s.count("refresh") == 1 || server->count_peers() < 3; }));
    EXPECT_EQ(s.count("refresh"), 1);
    EXPECT_EQ(server->count_peers(), 3) << "the deaf connection was dropped first";
}

// Disconnects, unreliable and unsequenced packets forged in a player's name
// (its address, port, connection and every session), and in the host's name
// to the player: none lands. The numbers they carry are not near where the
// connection has got to, which is all a forger who cannot see the traffic
// can do; and packing guesses into one datagram gains nothing, even with
// the right session and guesses all around where the connection stands: a
// datagram that holds one that no real peer would send goes whole, so the
// marks do not move either. A lone disconnect a little off the mark waits
// for the other end to go quiet, and the live player or host answers. The
// player plays on, speaks only for itself, and its own leave is taken at once.
TEST_F(NetFlood, ForgedCommandsInAPlayersOrTheHostsNameDoNothing) {
    ASSERT_TRUE(pump_until({&s, &b}, {}, [&] { return s.count("join") == 1 && b.count("connect") == 1; }));
    const ENetPeer* bob = host->peers[0]->peer;
    const ENetPeer* hostend = player->peers[0]->peer;
    const int port = port_of(server.get());
    const int bob_port = bob->address.port;
    const std::string chat = client_packet("u2", "Bob", "", "message", "forged");
    std::vector<std::string> to_host, to_bob;
    for (int session = 0; session < 4; session++) {
        // Packets first: where they land, they come before the cut.
        ENetProtocol u = command_head(ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE, 0,
                                      bob->channels[0].incomingReliableSequenceNumber);
        u.sendUnreliable.unreliableSequenceNumber =
            ENET_HOST_TO_NET_16(static_cast<uint16_t>(bob->channels[0].incomingUnreliableSequenceNumber + 20000));
        u.sendUnreliable.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(chat.size()));
        to_host.push_back(header_of(bob->incomingPeerID, session) + command_of(u, chat));
        for (int k = 1; k <= 8; k++) {
            ENetProtocol q = command_head(flagged(ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED, ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED), 0, 0);
            q.sendUnsequenced.unsequencedGroup = ENET_HOST_TO_NET_16(static_cast<uint16_t>(bob->incomingUnsequencedGroup + k));
            q.sendUnsequenced.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(chat.size()));
            to_host.push_back(header_of(bob->incomingPeerID, session) + command_of(q, chat));
        }
    }
    auto own = [](int kind, uint16_t seq) {
        return command_of(command_head(flagged(kind, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0xFF, seq));
    };
    for (int session = 0; session < 4; session++) {
        for (int k = 0; k < 16; k++) {
            uint16_t seq = static_cast<uint16_t>(1000 + k * 4099);
            ENetProtocol d = command_head(flagged(ENET_PROTOCOL_COMMAND_DISCONNECT, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0xFF, seq);
            to_host.push_back(header_of(bob->incomingPeerID, session) + command_of(d));
            to_bob.push_back(header_of(hostend->incomingPeerID, session) + command_of(d));
            d.header.command = flagged(ENET_PROTOCOL_COMMAND_DISCONNECT, ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED);
            to_bob.push_back(header_of(hostend->incomingPeerID, session) + command_of(d));
        }
        // An answer to a connect request Bob's end never made.
        ENetProtocol v = command_head(flagged(ENET_PROTOCOL_COMMAND_VERIFY_CONNECT, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0xFF, 1);
        v.verifyConnect.channelCount = ENET_HOST_TO_NET_32(1);
        to_bob.push_back(header_of(hostend->incomingPeerID, session) + command_of(v));
    }
    // Packed around the marks, under the right session: each side's own
    // numbers so far are the marks of the other.
    auto packed = [&](uint16_t mark, bool to_the_host) {
        uint16_t id = to_the_host ? bob->incomingPeerID : hostend->incomingPeerID;
        int session = to_the_host ? bob->incomingSessionID : hostend->incomingSessionID;
        std::string ends = header_of(id, session), pings = ends, many = ends;
        for (int k = -8; k <= 8; k++) ends += own(ENET_PROTOCOL_COMMAND_DISCONNECT, static_cast<uint16_t>(mark + k));
        for (int k = 1; k <= 31; k++) pings += own(ENET_PROTOCOL_COMMAND_PING, static_cast<uint16_t>(mark + k));
        pings += own(ENET_PROTOCOL_COMMAND_PING, static_cast<uint16_t>(mark + 40));
        for (int k = 1; k <= 33; k++) many += own(ENET_PROTOCOL_COMMAND_PING, static_cast<uint16_t>(mark - k));
        many += own(ENET_PROTOCOL_COMMAND_DISCONNECT, static_cast<uint16_t>(mark + 1));
        // A lone disconnect a little ahead: the other end is asked whether it is there.
        std::string lone = header_of(id, session) + own(ENET_PROTOCOL_COMMAND_DISCONNECT, static_cast<uint16_t>(mark + 10));
        (to_the_host ? to_host : to_bob).insert((to_the_host ? to_host : to_bob).end(), {pings, ends, many, lone});
    };
    packed(hostend->outgoingReliableSequenceNumber, true);
    packed(bob->outgoingReliableSequenceNumber, false);
    // Packets at the number each end takes next on the channel: a later
    // fragment alone, and blind, 32 of them 16 apart; one that does not
    // unpack; one in another player's name, or with a notice's type.
    NetMessage notice;
    notice.type = "disconnect";
    auto packets = [&](const ENetPeer* at, const std::string& other, const std::string& late, bool to_the_host) {
        uint16_t id = to_the_host ? bob->incomingPeerID : hostend->incomingPeerID;
        std::string head = header_of(id, to_the_host ? bob->incomingSessionID : hostend->incomingSessionID);
        const uint16_t next = static_cast<uint16_t>(at->channels[0].incomingReliableSequenceNumber + 1);
        auto fragment = [&](uint16_t start) {
            ENetProtocol f = command_head(flagged(ENET_PROTOCOL_COMMAND_SEND_FRAGMENT, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0,
                                          static_cast<uint16_t>(start + 1));
            f.sendFragment.startSequenceNumber = ENET_HOST_TO_NET_16(start);
            f.sendFragment.fragmentCount = ENET_HOST_TO_NET_32(2);
            f.sendFragment.fragmentNumber = ENET_HOST_TO_NET_32(1);
            f.sendFragment.totalLength = ENET_HOST_TO_NET_32(2);
            f.sendFragment.fragmentOffset = ENET_HOST_TO_NET_32(1);
            f.sendFragment.dataLength = ENET_HOST_TO_NET_16(1);
            return command_of(f, "x");
        };
        auto reliable = [&](const std::string& data) {
            ENetProtocol r = command_head(flagged(ENET_PROTOCOL_COMMAND_SEND_RELIABLE, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0, next);
            r.sendReliable.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(data.size()));
            return head + command_of(r, data);
        };
        std::string blind = head;
        for (int k = 0; k < 32; k++) blind += fragment(static_cast<uint16_t>(next + 16 * k));
        // (Looked at after ENet, as the channel's unreliable packet next: a
        // notice's type.)
        ENetProtocol u = command_head(ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE, 0, at->channels[0].incomingReliableSequenceNumber);
        u.sendUnreliable.unreliableSequenceNumber =
            ENET_HOST_TO_NET_16(static_cast<uint16_t>(at->channels[0].incomingUnreliableSequenceNumber + 1));
        u.sendUnreliable.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(late.size()));
        (to_the_host ? to_host : to_bob)
            .insert((to_the_host ? to_host : to_bob).end(), {head + fragment(next), blind, reliable("\x01"), reliable(other),
                                                             head + command_of(u, late)});
    };
    const std::string eve = client_packet("u9", "Eve", "", "message", "forged");
    packets(bob, eve, eve, true);
    packets(hostend, eve, net_build(notice), false);
    testing::internal::CaptureStdout();
    for (const std::string& d : to_host) Forger::send(player->enet_host->socket, port, d);
    for (const std::string& d : to_bob) Forger::send(server->enet_host->socket, bob_port, d);
    auto run = [&](std::vector<Ep*> eps, int ms) {
        auto start = Clock::now();
        while (ms_since(start) < ms && !b.count("disconnect") && !s.count("leave"))
            for (Ep* ep : eps) ep->pump();
    };
    // The forged goodbyes were read; then each end is still for a while, as
    // a busy machine or a lossy link makes it: neither is taken for gone.
    run({&s, &b}, 300);
    run({&s}, 2500);
    run({&b}, 2500);
    player->send("", "mine", "", 1);
    server->send("u2", "after", "", 1);
    EXPECT_TRUE(pump_until({&s, &b}, {}, [&] {
        return (b.count("after") == 1 && s.count("mine") == 1) || b.count("disconnect") || s.count("leave");
    }));
    EXPECT_EQ(s.count("message"), 0) << "a forged packet spoke for the player";
    EXPECT_EQ(s.count("leave"), 0);
    EXPECT_EQ(b.count("disconnect"), 0);
    EXPECT_EQ(server->count_peers(), 1);
    // The player's own leave is where the marks are: taken at once.
    player->deinit();
    EXPECT_TRUE(pump_until({&s}, {}, [&] { return s.count("leave") == 1; }));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("forged datagrams in the name of connections"), std::string::npos) << log;
}

// A peer that leaves numbers its disconnect after every command of its own
// it had outstanding, which ENet then never sends: the other end cannot tell
// it from a forged one, and takes the leave when the connection times out.
// As the host sees a player who had ten such commands, and as a player sees
// such a host (each end's time out shortened here).
TEST_F(NetFlood, ALeaveAfterCommandsThatNeverWentIsTakenWhenItsConnectionTimesOut) {
    ASSERT_TRUE(pump_until({&s, &b}, {}, [&] { return s.count("join") == 1 && b.count("connect") == 1; }));
    enet_peer_timeout(host->peers[0]->peer, NET_TIMEOUT_LIMIT, 500, 1000);
    player->peers[0]->peer->outgoingReliableSequenceNumber += 10;
    player->deinit();
    EXPECT_TRUE(pump_until({&s}, {}, [&] { return s.count("leave") == 1; }));

    NetPtr other = make_client(port_of(server.get()), "u3", "Cid", "");
    other->open();
    Ep c{other.get(), {}};
    ASSERT_TRUE(pump_until({&s, &c}, {}, [&] { return s.count("join") == 2 && c.count("connect") == 1; }));
    enet_peer_timeout(other->peers[0]->peer, NET_TIMEOUT_LIMIT, 500, 1000);
    host->peers[0]->peer->outgoingReliableSequenceNumber += 10;
    server->deinit();
    EXPECT_TRUE(pump_until({&c}, {}, [&] { return c.count("disconnect") == 1; }));
}

// A flood of connect requests from forged addresses, answered nowhere: ten
// thousand a second from 2,000 addresses, each asked three times back to
// back, and a thousand a second more from the household's own address
// (other ports, connect ids in sequence), each asked three times too. Six
// players of that household, two each 50, 200 and 500 ms away (each way),
// dial a second into it and all join; the player in the match is heard
// throughout.
// The flood takes no slot of ENet's; every forged request has a handshake of
// its own (none looks like another asked again); and the host sends the
// forgers no more than ENet would: a small answer for each request, resent
// at most as often as ENet resends. Then, on a host that holds only 256
// handshakes, a player 500 ms away whose request came just before a flood
// keeps its handshake until its acknowledgement is back: the flood's newer
// requests go unanswered rather than replace it before its time.
TEST_F(NetFlood, ForgedConnectRequestsLeaveRoomForAPlayer) {
    ASSERT_TRUE(pump_until({&s, &b}, {}, [&] { return s.count("join") == 1; }));
    constexpr int PER_SECOND = 10000, SOURCES = 2000, HOME_PER_SECOND = 1000, ASKED = 3;
    std::vector<std::unique_ptr<Spoofer>> spoofers;
    for (int i = 0; i < 4; i++) spoofers.push_back(std::make_unique<Spoofer>());
    Spoofer home;
    const uint32_t household = ENET_HOST_TO_NET_32(0x7F000001);
    int forged = 0, from_home = 0, moves = 0, most_live = 0, answers = 0;
    size_t biggest = 0;
    auto start = Clock::now();
    // Paced by the host's loop as well as by the clock (at most a hundred
    // requests, and ten from home, a pass): a machine too busy to run the
    // host at speed gives it a flood it can read, as its socket would drop
    // the rest of a real one. The benchmark measures what a host can take.
    auto flood = [&](int port, bool at_home) {
        const int due = ms_since(start);
        const int forged_to = std::min(due * PER_SECOND / 1000, forged + PER_SECOND / 100);
        const int home_to = std::min(due * HOME_PER_SECOND / 1000, from_home + HOME_PER_SECOND / 100);
        for (; forged < forged_to; forged++) {
            const std::string request = connect_request(0x40000000u + static_cast<uint32_t>(forged));
            const int source = forged % SOURCES;
            const uint32_t from = ENET_HOST_TO_NET_32(0x7F010000u | static_cast<uint32_t>(source / 250) << 8 |
                                                      static_cast<uint32_t>(1 + source % 250));
            for (int k = 0; k < ASKED; k++) spoofers[static_cast<size_t>(forged) % spoofers.size()]->send(from, port, request);
        }
        for (; at_home && from_home < home_to; from_home++)
            for (int k = 0; k < ASKED; k++)
                home.send(household, port, connect_request(0x20000000u + static_cast<uint32_t>(from_home)));
        for (auto& sp : spoofers) answers += sp->drain(&biggest);
        answers += home.drain(&biggest);
    };
    auto live_slots = [](const Net* n) {
        int live = 0;
        for (size_t i = 0; i < n->enet_host->peerCount; i++)
            live += n->enet_host->peers[i].state != ENET_PEER_STATE_DISCONNECTED;
        return live;
    };
    const int port = port_of(server.get());
    auto flood_here = [&] {
        flood(port, true);
        player->send("", "move", std::to_string(moves++), 1);
        most_live = std::max(most_live, live_slots(server.get()));
    };
    testing::internal::CaptureStdout();
    pump_until({&s, &b}, {}, [&] {
        flood_here();
        return ms_since(start) >= 1000;
    });
    std::vector<std::unique_ptr<z2test::UdpRelay>> relays;
    std::vector<NetPtr> players;
    std::vector<Ep> eps;
    for (int i = 0; i < 6; i++) {
        relays.push_back(std::make_unique<z2test::UdpRelay>(port, static_cast<uint32_t>(20 + i)));
        z2test::RelayLink line;
        line.delay_ms = i < 2 ? 50 : i < 4 ? 200 : 500;
        relays.back()->set(line, line);
        players.push_back(make_client(relays.back()->port(), "p" + std::to_string(i), "P", ""));
        players.back()->open();
    }
    for (auto& p : players) eps.push_back(Ep{p.get(), {}});
    std::vector<Ep*> all{&s, &b};
    for (Ep& e : eps) all.push_back(&e);
    bool joined = pump_until(all, {}, [&] {
        flood_here();
        return s.count("join") == 7;
    });
    // The last requests from one port of the household, in sequence, each
    // have a handshake of their own.
    settle({&s, &b}, {});  // (the last requests read)
    int own = 0;
    for (int k = std::max(0, from_home - 200); k < from_home; k++) {
        const NetHandshake* h = host->handshake_of(household, home.port, 0x20000000u + static_cast<uint32_t>(k));
        own += h && h->state == 1;
    }
    for (auto& p : players) p->deinit();
    bool heard = pump_until({&s, &b}, {}, [&] { return s.count("move") == moves && s.count("leave") == 6; });
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(joined) << s.count("join") - 1 << " of 6 joined";
    EXPECT_GT(forged, PER_SECOND) << "the flood did not run";
    // No slot of ENet's went to the flood.
    EXPECT_EQ(server->enet_host->peerCount, static_cast<size_t>(NET_MAX_CONNECTIONS + NET_HOST_SPARE_SLOTS));
    EXPECT_LE(most_live, 7);
    EXPECT_GE(from_home, 200);
    EXPECT_EQ(own, 200) << "of the household's last 200 requests";
    // No more answers than ENet sends, none bigger than a request.
    EXPECT_GT(answers, 0);
    EXPECT_LE(answers, (1 + NET_HANDSHAKE_RESENDS) * (forged + from_home));
    EXPECT_LE(biggest, connect_request(1).size());
    EXPECT_TRUE(heard) << s.count("move") << " of " << moves << " moves heard, " << s.count("leave") << " left";
    EXPECT_EQ(log.find("net: turned away"), std::string::npos) << log.substr(0, 2000);

    // A host that holds 256 handshakes, each kept 1.5 s at least.
    NetPtr small(new NetServer());
    NetServer* little = static_cast<NetServer*>(small.get());
    small->init("", 0, "server", "Server", "");
    little->max_half_open = 256;
    little->half_open_keep_ms = 1500;
    ASSERT_TRUE(small->open_checked());
    Ep t{small.get(), {}};
    z2test::UdpRelay relay(port_of(small.get()), 30);
    z2test::RelayLink far;
    far.delay_ms = 500;
    relay.set(far, far);
    NetPtr late = make_client(relay.port(), "u9", "Cid", "");
    late->open();
    Ep c{late.get(), {}};
    ASSERT_TRUE(pump_until({&t, &c}, {}, [&] { return relay.passed(true) >= 1; }));
    pump_until({&t}, {}, [&] { return little->handshake_bytes() && little->enet_host->totalSentPackets > 0; }, 400);
    testing::internal::CaptureStdout();
    start = Clock::now();
    forged = 0;
    bool in = pump_until({&t, &c}, {}, [&] {
        flood(port_of(small.get()), false);
        return t.count("join") == 1 || c.count("disconnect");
    });
    log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(in && c.count("connect") == 1) << testing::PrintToString(c.types());
    EXPECT_GT(forged, 2 * 256) << "the flood did not fill the room before the player was in";
    EXPECT_NE(log.find("net: turned away"), std::string::npos);
}

// Joins forged blind from a household's address (a connect request, the
// acknowledgement of the host's answer, a "ping" and a disconnect) do not
// get that address refused: none of them finishes connecting, and a player
// from there joins.
TEST_F(NetFlood, BlindForgedJoinsDoNotGetAnAddressRefused) {
    ASSERT_TRUE(pump_until({&s, &b}, {}, [&] { return s.count("join") == 1; }));
    const int port = port_of(server.get());
    Forger forger("127.0.0.3");
    testing::internal::CaptureStdout();
    // What a forger sends to each of the first slots under every session.
    auto to_every = [&](const std::string& body) {
        for (uint16_t id = 0; id < 4; id++)
            for (int session = 0; session < 4; session++) forger.send(port, header_of(id, session) + body);
    };
    for (int round = 0; round < host->max_joins_per_ten_seconds + 4; round++) {
        const uint32_t id = static_cast<uint32_t>(round + 77);
        forger.send(port, connect_request(id));
        s.pump();
        // Even a forger who knew the slot told, the session and the answer's
        // number and time has one try: a wrong echo ends the handshake, and
        // the right one behind it in the same datagram does not count.
        const NetHandshake* h = host->handshake_of(forger.address(), forger.port(), id);
        ASSERT_NE(h, nullptr) << "round " << round;
        ASSERT_EQ(h->state, 1);
        std::string echoes = header_of(h->told, h->session_out);
        for (uint16_t off : {1, 0}) {
            ENetProtocol a = command_head(ENET_PROTOCOL_COMMAND_ACKNOWLEDGE, 0xFF, 1);
            a.acknowledge.receivedReliableSequenceNumber = ENET_HOST_TO_NET_16(h->answer);
            a.acknowledge.receivedSentTime = ENET_HOST_TO_NET_16(static_cast<uint16_t>(h->sent[0] + off));
            echoes += command_of(a);
        }
        forger.send(port, echoes);
        s.pump();
        EXPECT_EQ(h->state, 2) << "round " << round;
        const std::string ping = client_packet("f" + std::to_string(round), "N", "", "ping", "");
        ENetProtocol r = command_head(flagged(ENET_PROTOCOL_COMMAND_SEND_RELIABLE, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0, 1);
        r.sendReliable.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(ping.size()));
        to_every(command_of(r, ping));
        s.pump();
        to_every(command_of(command_head(ENET_PROTOCOL_COMMAND_DISCONNECT, 0xFF, 2)));
        s.pump();
        b.pump();
    }
    // A player of that household joins.
    Caller real("127.0.0.3");
    real.dial(port);
    bool challenged = pump_until({&s, &b}, {&real.raw}, [&] { return real.challenged(); });
    if (challenged) real.raw.send(real.peer, client_packet("h1", "Hal", "", "hi", ""));
    pump_until({&s, &b}, {&real.raw}, [&] { return s.count("hi") == 1 || real.refusal(); });
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(challenged) << "the household's address was turned away";
    EXPECT_EQ(s.count("hi"), 1);
    EXPECT_EQ(s.count("join"), 2) << "a forged join was admitted";
    EXPECT_EQ(log.find("times in ten seconds"), std::string::npos) << log.substr(0, 2000);
}

// Hand-made run-length streams and oversized packets against a host without a
// key: only the stream that unpacks whole into a header and value is accepted.
TEST(NetRawPeer, HostileRunLengthCodesAndHugePackets) {
    NetPtr server = make_server("");
    Ep s{server.get(), {}};
    const std::string value("\0v\0\0\0", 5);
    const std::string good = net_unpack(client_packet("ok", "N", "", "hi", value));
    std::mt19937 rng(9);
    std::string noise(1 << 20, '\0');
    for (auto& ch : noise) ch = static_cast<char>(rng());
    std::string zero_runs;
    for (int i = 0; i < 600; i++) zero_runs += std::string("\xff\0", 2);  // 76200 bytes unpacked
    // The last block claims more bytes than follow.
    const std::string lying_literal = net_pack(good) + "\x7f" + "ab";

    // Skip codes (0, and 128 with any byte) between the blocks are harmless.
    const std::string skipped = std::string("\0\x80\x55", 3) + net_pack(good.substr(0, 40)) +
                                std::string("\0\0\x80\x80", 4) + net_pack(good.substr(40)) + std::string(1, '\0');
    const std::vector<std::pair<std::string, std::string>> packets = {
        {"skip codes", skipped},
        {"63 bytes", net_pack(good.substr(0, 63))},
        {"literal past the end", lying_literal},
        {"run without its byte", net_pack(good) + "\x85"},
        {"unpacks past 64 KiB", net_pack(good) + zero_runs},
        {"1 MiB of noise", noise},
        {"1 MiB of empty blocks", std::string(1 << 20, '\0')},
        {"1 MiB of runs", std::string(1 << 20, '\xff')},
    };
    std::vector<std::unique_ptr<Caller>> callers;
    std::vector<Raw*> raws;
    ASSERT_TRUE(dial_callers(s, port_of(server.get()), packets.size(), callers, raws));
    // A first packet that does not unpack is dropped, not refused: the
    // others are refused only when their join wait ends.
    frozen_at = counted_clock();
    for (size_t i = 0; i < packets.size(); i++) callers[i]->raw.send(callers[i]->peer, packets[i].second);
    ASSERT_TRUE(pump_until({&s}, raws, [&] { return s.got.size() == 2; }));
    settle({&s}, raws);
    EXPECT_EQ(s.types(), (Types{"join", "hi"}));
    EXPECT_EQ(s.got[1].uid, "ok");
    EXPECT_EQ(s.got[1].value, value);
    for (auto& c : callers) EXPECT_EQ(c->refusal(), nullptr);
    frozen_at += static_cast<uint64_t>(static_cast<NetServer*>(server.get())->join_wait_ms) * 1000 + 1000;
    ASSERT_TRUE(pump_until({&s}, raws, [&] { return server->count_peers() == 1; }));
    frozen_at += 1000 * 1000;  // a second of its own for the lines below
    settle({&s}, raws);
    EXPECT_EQ(callers[0]->refusal(), nullptr);
    for (size_t i = 1; i < packets.size(); i++) {
        ASSERT_NE(callers[i]->refusal(), nullptr) << packets[i].first;
        EXPECT_EQ(callers[i]->refusal()->data, 12u) << packets[i].first;
    }

    // From the connection that joined, the same packets, and one in another
    // player's name, can only have been forged in its name: each is dropped
    // before ENet takes it, and it plays on. (Sent unreliable here, as a
    // real peer's are never refused and so never sent again.)
    Caller& joined = *callers[0];
    testing::internal::CaptureStdout();
    for (size_t i = 1; i < packets.size(); i++)
        if (packets[i].second.size() < 1024) joined.raw.send(joined.peer, packets[i].second, 0);
    joined.raw.send(joined.peer, client_packet("other", "N", "", "hi", "forged"), 0);
    joined.raw.send(joined.peer, client_packet("ok", "N", "", "hi", "again"));
    bool again = pump_until({&s}, raws, [&] { return s.count("hi") == 2 || joined.refusal(); }, 8000);
    std::string log = testing::internal::GetCapturedStdout();
    frozen_at = 0;
    EXPECT_TRUE(again);
    EXPECT_EQ(joined.refusal(), nullptr);
    EXPECT_EQ(s.types(), (Types{"join", "hi", "hi"}));
    EXPECT_EQ(s.got.back().value, "again");
    EXPECT_NE(log.find("net: dropped a malformed packet in the name of \"ok\""), std::string::npos) << log;
}

// ---- Opening, closing and keys ---------------------------------------------------

TEST(NetServerLife, OpenCheckedReportsWhatOpenWouldExitOn) {
    NetPtr server = make_server("");
    NetServer other;
    other.init("", port_of(server.get()), "server", "Server", "");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(other.open_checked());
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("An error occurred while trying to create an ENet server host. (1)\n"), std::string::npos);
    EXPECT_EQ(other.opened, 0);
    EXPECT_EQ(other.enet_host, nullptr);
    other.loop(0);  // still closed: nothing happens
    other.deinit();

    // A port past 16 bits is refused, not wrapped onto another port.
    NetServer wide;
    wide.init("", 65536 + port_of(server.get()), "server", "Server", "");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(wide.open_checked());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("is not a port number"), std::string::npos);
    EXPECT_EQ(wide.enet_host, nullptr);

    // A client whose host name does not resolve reports it as a lost connection.
    NetClient lost;
    lost.init("", 5, "u", "U", "");
    EXPECT_FALSE(lost.open_checked());
    NetMessage m;
    ASSERT_EQ(lost.poll(&m), 1);
    EXPECT_EQ(m.type, "disconnect");
    EXPECT_EQ(lost.opened, 0);
}

// The host turns away every join with a key too long for the token text, and
// says so once when it opens.
TEST(NetServerLife, JoinKeyLengthLimit) {
    for (size_t len : {223u, 224u}) {
        const std::string key(len, 'k');
        testing::internal::CaptureStdout();
        NetPtr server = make_server(key);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.find("join key of 224 characters is longer than 223") != std::string::npos, len == 224);

        NetPtr client = make_client(port_of(server.get()), "abcdefghijklmno", "ABCDEFGHIJKLMNO",
                                    mk_token2(key.c_str(), "abcdefghijklmno|ABCDEFGHIJKLMNO"));
        client->open();
        Ep s{server.get(), {}}, c{client.get(), {}};
        ASSERT_TRUE(pump_until({&s, &c}, {}, [&] { return s.count("join") || c.count("disconnect"); })) << len;
        EXPECT_EQ(s.count("join"), len == 223 ? 1 : 0);
    }
}

// Deleting an open endpoint closes it: the host hears the client leave, and
// the host's port is free again.
TEST(NetServerLife, DestructorClosesAnOpenEndpoint) {
    NetServer* server = new NetServer();
    server->init("", 0, "server", "Server", "");
    ASSERT_TRUE(server->open_checked());
    const int port = port_of(server);
    NetClient* client = new NetClient();
    client->init("127.0.0.1", port, "u1", "A", "");
    client->open();
    Ep s{server, {}}, c{client, {}};
    ASSERT_TRUE(pump_until({&s, &c}, {}, [&] { return s.count("ping") == 1; }));
    delete client;
    ASSERT_TRUE(pump_until({&s}, {}, [&] { return s.count("leave") == 1; }));
    delete server;

    NetServer again;
    again.init("", port, "server", "Server", "");
    EXPECT_TRUE(again.open_checked());
}

// Closing waits only for connections that can still answer.
TEST(NetServerLife, DeinitDoesNotWaitForDeadConnections) {
    int dead_port;
    {
        Raw gone(1, true);
        dead_port = gone.host->address.port;
    }
    NetPtr client = make_client(dead_port, "u", "U", "");
    client->open();
    client->loop(0);
    EXPECT_FALSE(waits_for_answers([&] { client->deinit(); }));
    EXPECT_EQ(client->opened, 0);
    client->deinit();  // a second one does nothing
    EXPECT_EQ(client->count_peers(), 0);
}

namespace {

// The own-channel numbers of the connect requests and answers to them that a
// bare end reads, as they come on the wire.
std::vector<uint16_t> handshake_numbers;
int ENET_CALLBACK note_handshake_numbers(ENetHost* host, ENetEvent*) {
    if (host->receivedDataLength < sizeof(enet_uint16)) return 0;
    uint16_t field;
    memcpy(&field, host->receivedData, sizeof(field));
    field = ENET_NET_TO_HOST_16(field);
    size_t head = (field & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader) : sizeof(enet_uint16);
    if (host->receivedDataLength < head) return 0;
    std::string plain(reinterpret_cast<const char*>(host->receivedData + head), host->receivedDataLength - head);
    if (field & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) {
        std::string out(ENET_PROTOCOL_MAXIMUM_MTU, '\0');
        size_t n = host->compressor.decompress(host->compressor.context, host->receivedData + head,
                                               host->receivedDataLength - head,
                                               reinterpret_cast<enet_uint8*>(out.data()), out.size());
        out.resize(n);
        plain = out;
    }
    // Handshake datagrams carry no packets: every command is of its own size.
    for (size_t at = 0; at + sizeof(ENetProtocolCommandHeader) <= plain.size();) {
        ENetProtocolCommandHeader c;
        memcpy(&c, plain.data() + at, sizeof(c));
        uint8_t kind = c.command & ENET_PROTOCOL_COMMAND_MASK;
        if (kind == ENET_PROTOCOL_COMMAND_CONNECT || kind == ENET_PROTOCOL_COMMAND_VERIFY_CONNECT)
            handshake_numbers.push_back(ENET_NET_TO_HOST_16(c.reliableSequenceNumber));
        size_t size = kind < ENET_PROTOCOL_COMMAND_COUNT ? enet_protocol_command_size(kind) : 0;
        if (size == 0 || kind == ENET_PROTOCOL_COMMAND_SEND_RELIABLE || kind == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE ||
            kind == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT || kind == ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED ||
            kind == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT)
            break;
        at += size;
    }
    return 0;
}

}  // namespace

// Each end numbers its own commands (connecting, pings, its goodbye) from a
// random start, so a forger cannot work out where a connection stands from
// how ENet starts counting: the host's answers to three connect requests,
// and three players' requests, as a plain ENet peer reads them, do not all
// carry one number.
TEST(NetGuard, EachEndNumbersItsOwnCommandsFromARandomStart) {
    NetPtr server = make_server("");
    Ep s{server.get(), {}};
    Raw callers(3);
    callers.host->intercept = note_handshake_numbers;
    handshake_numbers.clear();
    for (int i = 0; i < 3; i++) callers.connect(port_of(server.get()), NET_VERSION);
    ASSERT_TRUE(pump_until({&s}, {&callers}, [&] { return callers.count(ENET_EVENT_TYPE_CONNECT) == 3; }));
    std::vector<uint16_t> answers = handshake_numbers;

    Raw fake(3, true);
    fake.host->intercept = note_handshake_numbers;
    handshake_numbers.clear();
    std::vector<NetPtr> players;
    std::vector<Ep> eps;
    for (int i = 0; i < 3; i++) {
        players.push_back(make_client(fake.host->address.port, "u" + std::to_string(i), "N", ""));
        players.back()->open();
    }
    for (auto& p : players) eps.push_back(Ep{p.get(), {}});
    ASSERT_TRUE(pump_until({&eps[0], &eps[1], &eps[2]}, {&fake}, [&] { return fake.count(ENET_EVENT_TYPE_CONNECT) == 3; }));
    std::vector<uint16_t> requests = handshake_numbers;

    for (auto* seen : {&answers, &requests}) {
        ASSERT_GE(seen->size(), 3u);
        std::sort(seen->begin(), seen->end());
        EXPECT_GT(std::unique(seen->begin(), seen->end()) - seen->begin(), 1) << testing::PrintToString(*seen);
    }
    // The bare host never answers the players' goodbyes: none is waited for.
    for (auto& p : players)
        for (NetPeer* q : p->peers)
            if (q->peer) enet_peer_reset(q->peer);
}

namespace {

// A host and one player ("u2", Bob) between whom commands are forged; made
// again after a case that ends their connection.
struct Match {
    NetPtr server;
    NetServer* host;
    NetPtr player;
    Ep s, b;
    explicit Match(const std::string& key)
        : server(make_server(key)),
          host(static_cast<NetServer*>(server.get())),
          player(make_client(port_of(server.get()), "u2", "Bob", key.empty() ? "" : mk_token2(key.c_str(), "u2|Bob"))),
          s{server.get(), {}},
          b{player.get(), {}} {
        player->open();
    }
    // Ends at once: neither end waits for the other's answer to its goodbye.
    ~Match() {
        for (const auto& net : {server.get(), player.get()})
            for (NetPeer* p : net->peers)
                if (p->peer) enet_peer_reset(p->peer);
    }
    Match(const Match&) = delete;
    Match& operator=(const Match&) = delete;
    bool joined() {
        return pump_until({&s, &b}, {}, [&] { return s.count("join") == 1 && b.count("connect") == 1; });
    }
    // From here on the host writes no secret into its packets, as one that
    // knows none (its challenge had zeros there), and the player judges them
    // as it judges such a host's.
    void write_no_secret() {
        for (const auto& net : {server.get(), player.get()})
            for (NetPeer* p : net->peers) p->secret = 0;
    }
    // Each end's ENet peer of the connection, while it has one.
    ENetPeer* at_host() const { return host->peers.size() == 1 ? host->peers[0]->peer : nullptr; }
    ENetPeer* at_player() const { return player->peers.size() == 1 ? player->peers[0]->peer : nullptr; }
};

// What a forged command could set of a connection's ENet peer.
struct PeerSettings {
    enet_uint32 window, incoming, outgoing, interval, acceleration, deceleration;
    bool operator==(const PeerSettings&) const = default;
};
PeerSettings settings_of(const ENetPeer* e) {
    return {e->windowSize, e->incomingBandwidth, e->outgoingBandwidth, e->packetThrottleInterval,
            e->packetThrottleAcceleration, e->packetThrottleDeceleration};
}
std::string text_of(const PeerSettings& p) {
    return "window " + std::to_string(p.window) + ", bandwidth " + std::to_string(p.incoming) + "/" +
           std::to_string(p.outgoing) + ", throttle " + std::to_string(p.interval) + "/" + std::to_string(p.acceleration) +
           "/" + std::to_string(p.deceleration);
}

// What the host has charged a connection with in its budgets.
struct Charges {
    int32_t datagrams, burst, spell, bytes;
    bool operator==(const Charges&) const = default;
};
Charges charges_of(const NetPeer* p) { return {p->datagrams, p->burst, p->spell, p->bytes}; }

int notices_of(const Ep& e) {
    int n = 0;
    for (const char* t : {"join", "rejoin", "leave", "connect", "disconnect", "error"}) n += e.count(t);
    return n;
}

bool has(const Ep& e, const std::string& type, const std::string& value) {
    for (const auto& m : e.got)
        if (m.type == type && m.value == value) return true;
    return false;
}

// One forged command: its kind, its number relative to where the connection
// stands (own-channel commands: the forged sender's last own number; packets:
// what the receiving channel delivered last; acknowledgements: the
// receiver's last packet), and for fragments which of two it is.
struct Forgery {
    const char* name;
    uint8_t kind;
    int at;
    int fragment;  // -1: a whole command
    bool notice;   // the packet carries a notice type instead of a message of its own
    bool untimed = false;  // its datagram does not say when it was sent
};

// The datagram of forgery f in the player's name to the host (to_host), or
// in the host's name to the player, with the right connection and session.
// Letters that no run-length code shortens.
std::string noise(size_t size, uint32_t seed) {
    std::string v(size, 'a');
    for (char& ch : v) {
        seed = seed * 1664525u + 1013904223u;
        ch = static_cast<char>('a' + (seed >> 24) % 26);
    }
    return v;
}

std::string forged_datagram(const Match& m, bool to_host, const Forgery& f) {
    const ENetPeer* to = to_host ? m.at_host() : m.at_player();
    const ENetPeer* from = to_host ? m.at_player() : m.at_host();
    const ENetHost* to_enet = to_host ? m.server->enet_host : m.player->enet_host;
    const ENetHost* from_enet = to_host ? m.player->enet_host : m.server->enet_host;
    const auto own = static_cast<uint16_t>(from->outgoingReliableSequenceNumber + f.at);
    const ENetChannel& ch = to->channels[0];
    const auto reliable = static_cast<uint16_t>(ch.incomingReliableSequenceNumber + f.at);
    const auto unreliable = static_cast<uint16_t>(ch.incomingUnreliableSequenceNumber + f.at);
    // A packet in fragments is as large as a sender splits.
    const bool split = f.kind == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT || f.kind == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT;
    const std::string value = split ? noise(1500, 7) : "x";
    std::string packet;
    if (to_host) {
        packet = client_packet("u2", "Bob", "", f.notice ? "leave" : "forged", value);
    } else {
        NetMessage msg;
        msg.type = f.notice ? "disconnect" : "forged";
        msg.value = value;
        packet = net_build(msg);
    }
    const int ack = ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
    ENetProtocol c;
    std::string data;
    switch (f.kind) {
    case ENET_PROTOCOL_COMMAND_ACKNOWLEDGE:
        c = command_head(f.kind, 0, 0);
        c.acknowledge.receivedReliableSequenceNumber =
            ENET_HOST_TO_NET_16(static_cast<uint16_t>(to->channels[0].outgoingReliableSequenceNumber + f.at));
        c.acknowledge.receivedSentTime = ENET_HOST_TO_NET_16(static_cast<uint16_t>(to_enet->serviceTime));
        break;
    case ENET_PROTOCOL_COMMAND_CONNECT:
    case ENET_PROTOCOL_COMMAND_VERIFY_CONNECT:
        // The two share their layout up to the connect id.
        c = command_head(flagged(f.kind, ack), 0xFF, own);
        c.connect.outgoingPeerID = ENET_HOST_TO_NET_16(from->incomingPeerID);
        c.connect.incomingSessionID = c.connect.outgoingSessionID = 0;
        c.connect.mtu = ENET_HOST_TO_NET_32(1392);
        c.connect.windowSize = ENET_HOST_TO_NET_32(4096);
        c.connect.channelCount = ENET_HOST_TO_NET_32(1);
        c.connect.incomingBandwidth = c.connect.outgoingBandwidth = ENET_HOST_TO_NET_32(1000);
        c.connect.packetThrottleInterval = ENET_HOST_TO_NET_32(1);
        c.connect.packetThrottleAcceleration = c.connect.packetThrottleDeceleration = ENET_HOST_TO_NET_32(31);
        if (f.kind == ENET_PROTOCOL_COMMAND_CONNECT) {
            c.connect.connectID = to->connectID + 1;
            c.connect.data = ENET_HOST_TO_NET_32(NET_VERSION);
        } else {
            c.verifyConnect.connectID = to->connectID;
        }
        break;
    case ENET_PROTOCOL_COMMAND_DISCONNECT:
    case ENET_PROTOCOL_COMMAND_PING:
        c = command_head(flagged(f.kind, ack), 0xFF, own);
        break;
    case ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT:
        c = command_head(flagged(f.kind, ack), 0xFF, own);
        c.bandwidthLimit.incomingBandwidth = ENET_HOST_TO_NET_32(1000);
        c.bandwidthLimit.outgoingBandwidth = ENET_HOST_TO_NET_32(2000);
        break;
    case ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE:
        c = command_head(flagged(f.kind, ack), 0xFF, own);
        c.throttleConfigure.packetThrottleInterval = ENET_HOST_TO_NET_32(1);
        c.throttleConfigure.packetThrottleAcceleration = ENET_HOST_TO_NET_32(31);
        c.throttleConfigure.packetThrottleDeceleration = ENET_HOST_TO_NET_32(31);
        break;
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
        c = command_head(flagged(f.kind, ack), 0, reliable);
        c.sendReliable.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(packet.size()));
        data = packet;
        break;
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
        c = command_head(f.kind, 0, ch.incomingReliableSequenceNumber);
        c.sendUnreliable.unreliableSequenceNumber = ENET_HOST_TO_NET_16(unreliable);
        c.sendUnreliable.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(packet.size()));
        data = packet;
        break;
    case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
        c = command_head(flagged(f.kind, ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED), 0, 0);
        c.sendUnsequenced.unsequencedGroup = ENET_HOST_TO_NET_16(static_cast<uint16_t>(to->incomingUnsequencedGroup + f.at));
        c.sendUnsequenced.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(packet.size()));
        data = packet;
        break;
    default: {  // a fragment of a packet of two: reliable ones start at their own number
        const size_t half = packet.size() / 2;
        data = f.fragment ? packet.substr(half) : packet.substr(0, half);
        uint16_t start = unreliable;
        if (f.kind == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT) {
            start = reliable;
            c = command_head(flagged(f.kind, ack), 0, static_cast<uint16_t>(reliable + f.fragment));
        } else {
            c = command_head(f.kind, 0, ch.incomingReliableSequenceNumber);
        }
        c.sendFragment.startSequenceNumber = ENET_HOST_TO_NET_16(start);
        c.sendFragment.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(data.size()));
        c.sendFragment.fragmentCount = ENET_HOST_TO_NET_32(2);
        c.sendFragment.fragmentNumber = ENET_HOST_TO_NET_32(static_cast<uint32_t>(f.fragment));
        c.sendFragment.totalLength = ENET_HOST_TO_NET_32(static_cast<uint32_t>(packet.size()));
        c.sendFragment.fragmentOffset = ENET_HOST_TO_NET_32(static_cast<uint32_t>(f.fragment ? half : 0));
        break;
    }
    }
    return header_of(to->incomingPeerID, to->incomingSessionID, 0, !f.untimed, static_cast<uint16_t>(from_enet->serviceTime)) +
           command_of(c, data);
}

}  // namespace

namespace {

// A forger's strategies against one direction of a match (in the player's
// name to the host, or in the host's name to the player), with the right
// connection and session and the receiving end's marks known: in-order
// sweeps of every own-channel command kind and of packets, many to a
// datagram, and then the cut. What each sweep costs is counted in datagrams.
struct Strategist {
    Match& m;
    bool to_host;
    bool keyed;
    Ep& to() const { return to_host ? m.s : m.b; }
    Ep& from() const { return to_host ? m.b : m.s; }
    ENetPeer* to_peer() const { return to_host ? m.at_host() : m.at_player(); }
    const NetGuardPeer& guard() const { return to_host ? m.host->guard_of(m.at_host()) : m.player->peers[0]->guard; }
    bool cut() const { return m.s.count("leave") > 0 || m.b.count("disconnect") > 0 || !to_peer(); }
    std::string header() const {
        const ENetHost* sender = to_host ? m.player->enet_host : m.server->enet_host;
        return header_of(to_peer()->incomingPeerID, to_peer()->incomingSessionID, 0, true,
                         static_cast<uint16_t>(sender->serviceTime));
    }
    static std::string own(uint8_t kind, uint16_t n) {
        ENetProtocol c = command_head(flagged(kind, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0xFF, n);
        if (kind == ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT) c.bandwidthLimit.incomingBandwidth = ENET_HOST_TO_NET_32(1000);
        if (kind == ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE) c.throttleConfigure.packetThrottleInterval = ENET_HOST_TO_NET_32(1);
        return command_of(c);
    }
    void send(const std::string& d) const {
        if (to_host) Forger::send(m.player->enet_host->socket, port_of(m.server.get()), d);
        else Forger::send(m.server->enet_host->socket, m.at_host()->address.port, d);
    }
    // Sends the datagrams in turn (only the forged-to end reads meanwhile, so
    // nothing real moves the marks), stopping at a cut; the datagrams sent.
    int sweep(const std::function<std::string(int)>& datagram, int count, int read_every = 64) const {
        int sent = 0;
        for (; sent < count && !cut(); sent++) {
            send(datagram(sent));
            if (sent % read_every == read_every - 1) to().pump();
        }
        for (int i = 0; i < 3; i++) to().pump();
        return sent;
    }
    // Both ends read what the other sent.
    void settle() const {
        for (int i = 0; i < 5; i++) {
            m.s.pump();
            m.b.pump();
        }
        for (int i = 0; i < 3; i++) to().pump();
    }
    // A message each way comes through.
    bool flows(const std::string& tag) const {
        m.player->send("", "mine", tag, 1);
        m.server->send("u2", "after", tag, 1);
        return pump_until({&m.s, &m.b}, {}, [&] { return cut() || (has(m.s, "mine", tag) && has(m.b, "after", tag)); }) &&
               !cut();
    }
};

}  // namespace

// Every command ENet knows, forged with the right connection and session in
// the player's name to the host and in the host's name to the player (sent
// from the other end's own socket), at the number the connection stands at,
// the next, far ahead and behind, whole and as a first or later fragment, on
// a host with a join key and one without, and to the player of a host that
// writes no secret. After each the two exchange a message each way. What a
// forger may get is only this (the README's table): a disconnect in the
// window of 4 at the other end's own numbers ends the connection (its cost
// is guessing 16 bits of number and 2 of session; one whose datagram does
// not say when it was sent does nothing); a packet in the player's uid and
// name on a host without a key, or with a host's header to the player of a
// host that writes no secret, is taken as theirs at the next reliable
// number (in place of the real packet of that number) or within the
// unreliable span, and waits in ENet's window further ahead (a notice taken
// from a player ends its connection, as the player's own would); a packet
// without the secret a host of ours writes is never taken by its player; a
// fragment that ENet keeps counts as one datagram of the connection's (an
// own-channel command counts for nothing). Whatever else comes, the connection stays and both streams
// flow, ENet's window, bandwidth and throttle stay as the two ends set them,
// no notice appears that the endpoint did not make, no forged message is
// taken, and the host charges the player's budgets with nothing.
// Then a forger's strategies, the marks known, each priced in datagrams: own
// commands of each kind 32 a datagram in turn from the mark, and a
// disconnect where that walk would have left it; on a keyed host, packets
// and fragments 32 a datagram over every number; a forger's pings just
// before a real leave; disconnects 32 a datagram over every number, and one
// a datagram round to the window, which cuts at the 16,384th.
TEST(NetGuard, EveryForgedCommandGetsAForgerOnlyTheWeakRoads) {
    const std::vector<std::pair<const char*, uint8_t>> kinds = {
        {"ACKNOWLEDGE", ENET_PROTOCOL_COMMAND_ACKNOWLEDGE},
        {"CONNECT", ENET_PROTOCOL_COMMAND_CONNECT},
        {"VERIFY_CONNECT", ENET_PROTOCOL_COMMAND_VERIFY_CONNECT},
        {"DISCONNECT", ENET_PROTOCOL_COMMAND_DISCONNECT},
        {"PING", ENET_PROTOCOL_COMMAND_PING},
        {"SEND_RELIABLE", ENET_PROTOCOL_COMMAND_SEND_RELIABLE},
        {"SEND_UNRELIABLE", ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE},
        {"SEND_FRAGMENT", ENET_PROTOCOL_COMMAND_SEND_FRAGMENT},
        {"SEND_UNSEQUENCED", ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED},
        {"BANDWIDTH_LIMIT", ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT},
        {"THROTTLE_CONFIGURE", ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE},
        {"SEND_UNRELIABLE_FRAGMENT", ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT},
    };
    ASSERT_EQ(kinds.size() + 1, static_cast<size_t>(ENET_PROTOCOL_COMMAND_COUNT));  // and NONE
    std::vector<Forgery> forgeries;
    for (const auto& [name, kind] : kinds) {
        const bool whole = kind == ENET_PROTOCOL_COMMAND_SEND_RELIABLE || kind == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE ||
                           kind == ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED;
        const bool split = kind == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT || kind == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT;
        std::vector<int> places = {0, 1, 5000, -5};
        if (kind == ENET_PROTOCOL_COMMAND_DISCONNECT) places.push_back(10);  // further than a leaving peer's goes
        // Among the numbers the next real packet takes in fragments.
        if (kind == ENET_PROTOCOL_COMMAND_SEND_RELIABLE || kind == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT) places.push_back(2);
        for (int at : places) {
            for (int piece : split ? std::vector<int>{0, 1} : std::vector<int>{-1}) forgeries.push_back({name, kind, at, piece, false});
            if (whole) forgeries.push_back({name, kind, at, -1, true});
        }
        // ENet acts on a disconnect whose datagram does not say when it was
        // sent, but cannot acknowledge it, and stops reading there.
        if (kind == ENET_PROTOCOL_COMMAND_DISCONNECT) forgeries.push_back({name, kind, 1, -1, false, true});
    }
    int round = 0, cases = 0;
    for (const std::string key : {"", "key"}) {
        for (int side : {0, 1, 2}) {  // to the host; to the player; to the player of a host with no secret
            const bool to_host = side == 0, zeros = side == 2;
            std::unique_ptr<Match> m;
            auto fresh = [&] {
                m.reset();
                m = std::make_unique<Match>(key);
                if (!m->joined()) return false;
                if (zeros) m->write_no_secret();
                return true;
            };
            ASSERT_TRUE(fresh()) << "key \"" << key << "\"";
            for (const Forgery& f : forgeries) {
                cases++;
                const int failed_before = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
                const std::string what = std::string(to_host ? "to the host" : zeros ? "to the player of a host with no secret" : "to the player") +
                                         (key.empty() ? ", no key, " : ", keyed, ") +
                                         f.name + (f.fragment < 0 ? "" : f.fragment ? " (later fragment)" : " (first fragment)") +
                                         (f.notice ? " with a notice" : "") + (f.untimed ? " without its sent time" : "") + " at " +
                                         (f.at >= 0 ? "+" : "") + std::to_string(f.at);
                // The weak roads. A packet passes the look with the player's
                // uid and name on a host without a key, and with a host's
                // header (not a notice of the player's own) to the player of
                // a host that writes no secret.
                const bool strict = to_host ? !key.empty() : !zeros;
                const bool speaks = to_host ? key.empty() : zeros && !f.notice;
                const bool reliable = f.kind == ENET_PROTOCOL_COMMAND_SEND_RELIABLE;
                const bool unreliable = f.kind == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE;
                // Taken as the sender's: a reliable packet at the next number,
                // an unreliable one within its span of the channel's.
                const bool taken = speaks && ((reliable && f.at == 1) || (unreliable && (f.at == 1 || f.at == 5000)));
                // A notice from a player's connection ends it (as the player's
                // own would); a disconnect within the window at the marks (it
                // reaches back over the numbers bookkeeping commands took).
                const NetGuardPeer& guard =
                    to_host ? m->host->guard_of(m->at_host()) : m->player->peers[0]->guard;
                const ENetPeer* sender = to_host ? m->at_player() : m->at_host();
                const int end_at = static_cast<int16_t>(static_cast<uint16_t>(sender->outgoingReliableSequenceNumber + f.at - guard.high));
                const int behind = std::min<int>(guard.kept, NET_GUARD_END_BEHIND);
                const bool cuts = (f.kind == ENET_PROTOCOL_COMMAND_DISCONNECT && !f.untimed && end_at >= 1 - behind &&
                                   end_at <= NET_GUARD_END_AHEAD - behind) ||
                                  (taken && f.notice);
                // A fragment that claims the next number against the real
                // packet's: one of the two goes, and the number stays taken.
                const bool fragment = f.kind == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT;
                const bool takes_the_place =
                    (taken && reliable) || (!strict && fragment && ((f.at == 1 && f.fragment == 0) || (f.at == 0 && f.fragment == 1)));
                // Held in ENet's window far ahead, to be taken in place of the
                // real packet of that number (a fragment, until a whole one
                // pushes it out).
                const bool may_wait =
                    !strict && f.at == 5000 && ((reliable && speaks) || f.kind == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT);
                Ep& to = to_host ? m->s : m->b;
                // The forged-to end first reads everything the other end sent.
                for (int i = 0; i < 3; i++) to.pump();
                const PeerSettings host_was = settings_of(m->at_host()), player_was = settings_of(m->at_player());
                const NetPeer* record = m->host->peers[0];
                const Charges charged = charges_of(record);
                const int host_notices = notices_of(m->s), player_notices = notices_of(m->b);
                const int forged_at_host = m->s.count("forged"), forged_at_player = m->b.count("forged");
                const int leaves = m->s.count("leave");
                const std::string d = forged_datagram(*m, to_host, f);
                if (to_host) Forger::send(m->player->enet_host->socket, port_of(m->server.get()), d);
                else Forger::send(m->server->enet_host->socket, m->at_host()->address.port, d);
                for (int i = 0; i < 3; i++) to.pump();
                if (to_host && !cuts && !taken && m->host->peers.size() == 1 && m->host->peers[0] == record) {
                    // A packet or fragment that ENet keeps counts as one
                    // datagram of the connection's; nothing else is charged
                    // (a bookkeeping command proves nothing, and is taken
                    // only at a real peer's pace).
                    Charges now = charges_of(record);
                    const bool begun = !strict && (fragment || (reliable && f.at == 2));
                    if ((may_wait || begun) && now.datagrams <= charged.datagrams + 1) now.datagrams = charged.datagrams;
                    EXPECT_TRUE(now == charged) << what << ": the player's budgets were charged";
                }
                // A message each way (two: a real one whose number a forged
                // packet took is lost, and the stream goes on after it). The
                // first goes in fragments, over the next numbers.
                const std::string next = std::to_string(round++), tag = next + noise(2500, static_cast<uint32_t>(round));
                for (const std::string& v : {tag, next}) {
                    m->player->send("", "mine", v, 1);
                    m->server->send("u2", "after", v, 1);
                }
                auto cut_now = [&] { return m->s.count("leave") > leaves || m->b.count("disconnect") > 0; };
                const bool flowed = pump_until({&m->s, &m->b}, {}, [&] {
                    return cut_now() || (has(m->s, "mine", next) && has(m->b, "after", next));
                }, 3000);
                const bool cut = cut_now();
                EXPECT_EQ(cut, cuts) << what;
                if (!cut) {
                    EXPECT_TRUE(flowed) << what << ": a stream froze";
                    if (!takes_the_place) {
                        EXPECT_TRUE(has(m->s, "mine", tag) && has(m->b, "after", tag)) << what << ": a real message was lost";
                    }
                    EXPECT_EQ(m->server->count_peers(), 1) << what;
                    EXPECT_EQ(notices_of(m->s), host_notices) << what << ": " << testing::PrintToString(m->s.types());
                    EXPECT_EQ(notices_of(m->b), player_notices) << what << ": " << testing::PrintToString(m->b.types());
                    EXPECT_EQ(m->s.count("forged") - forged_at_host, to_host && taken ? 1 : 0) << what;
                    EXPECT_EQ(m->b.count("forged") - forged_at_player, !to_host && taken ? 1 : 0) << what;
                    if (m->at_host() && m->at_player() && may_wait) {
                        EXPECT_TRUE(settings_of(m->at_host()) == host_was) << what;
                        EXPECT_TRUE(settings_of(m->at_player()) == player_was) << what;
                    }
                    if (m->at_host() && m->at_player() && !may_wait) {
                        // Everything real came in turn: nothing forged waits in ENet to be taken later.
                        const ENetChannel& ch = (to_host ? m->at_host() : m->at_player())->channels[0];
                        EXPECT_TRUE(enet_list_empty(&ch.incomingReliableCommands) && enet_list_empty(&ch.incomingUnreliableCommands))
                            << what << ": a forged packet waits in ENet";
                        EXPECT_TRUE(settings_of(m->at_host()) == host_was)
                            << what << ": the host's end now has " << text_of(settings_of(m->at_host())) << ", had " << text_of(host_was);
                        EXPECT_TRUE(settings_of(m->at_player()) == player_was)
                            << what << ": the player's end now has " << text_of(settings_of(m->at_player())) << ", had "
                            << text_of(player_was);
                    }
                }
                const bool failed =
                    testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > failed_before;
                if (cut || !flowed || m->server->count_peers() != 1 || failed || may_wait) {
                    ASSERT_TRUE(fresh()) << what;
                }
            }

            // Strategies, with the marks known, each priced in datagrams.
            const std::string where = std::string(to_host ? "to the host" : "to the player") + (key.empty() ? ", no key" : ", keyed");
            ASSERT_TRUE(fresh()) << where;
            Strategist st{*m, to_host, !key.empty()};
            st.settle();
            const NetPeer* record = m->host->peers[0];
            const Charges charged = charges_of(record);
            testing::internal::CaptureStdout();
            // Own-channel commands of each kind, 32 a datagram in turn from
            // just ahead of the mark over half the numbers (1,024
            // datagrams), and then a disconnect just past them, where the
            // walk would have left the mark: the mark moves no faster than a
            // real peer's, and nothing is cut.
            struct Walk {
                const char* name;
                int moved;
                uint32_t ms;
                bool cut;
            };
            std::vector<Walk> walks;
            for (const auto& [name, kind] : std::vector<std::pair<const char*, uint8_t>>{
                     {"pings", ENET_PROTOCOL_COMMAND_PING},
                     {"bandwidth limits", ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT},
                     {"throttle settings", ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE}}) {
                const uint16_t mark = st.guard().high;
                const enet_uint32 began = enet_time_get();
                st.sweep([&, kind = kind](int i) {
                    std::string d = st.header();
                    for (int k = 0; k < 32; k++) d += Strategist::own(kind, static_cast<uint16_t>(mark + 1 + 32 * i + k));
                    return d;
                }, 1024);
                const int moved = static_cast<uint16_t>(st.guard().high - mark);
                const uint32_t ms = enet_time_get() - began;
                st.send(st.header() + Strategist::own(ENET_PROTOCOL_COMMAND_DISCONNECT, static_cast<uint16_t>(mark + 32769)));
                for (int i = 0; i < 3; i++) st.to().pump();
                walks.push_back({name, moved, ms, st.cut()});
                if (st.cut()) break;
            }
            // Packets on a keyed host, 32 a datagram over every number: none
            // has the token, so none is taken and none counts.
            int packet_sweeps = 0;
            if (to_host && !key.empty() && !st.cut()) {
                const std::string eve = client_packet("u2", "Bob", "", "forged", "x");
                const ENetChannel& ch = m->at_host()->channels[0];
                for (uint8_t kind : {ENET_PROTOCOL_COMMAND_SEND_RELIABLE, ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE,
                                     ENET_PROTOCOL_COMMAND_SEND_FRAGMENT}) {
                    st.sweep([&](int i) {
                        std::string d = st.header();
                        for (int k = 0; k < 32; k++) {
                            const auto n = static_cast<uint16_t>(32 * i + k);
                            ENetProtocol c;
                            std::string data = eve;
                            if (kind == ENET_PROTOCOL_COMMAND_SEND_RELIABLE) {
                                c = command_head(flagged(kind, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0, n);
                                c.sendReliable.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(data.size()));
                            } else if (kind == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE) {
                                c = command_head(kind, 0, ch.incomingReliableSequenceNumber);
                                c.sendUnreliable.unreliableSequenceNumber = ENET_HOST_TO_NET_16(n);
                                c.sendUnreliable.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(data.size()));
                            } else {  // the later of two fragments of a packet starting at n
                                data = data.substr(0, 1);
                                c = command_head(flagged(kind, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0, static_cast<uint16_t>(n + 1));
                                c.sendFragment.startSequenceNumber = ENET_HOST_TO_NET_16(n);
                                c.sendFragment.fragmentCount = ENET_HOST_TO_NET_32(2);
                                c.sendFragment.fragmentNumber = ENET_HOST_TO_NET_32(1);
                                c.sendFragment.totalLength = ENET_HOST_TO_NET_32(2);
                                c.sendFragment.fragmentOffset = ENET_HOST_TO_NET_32(1);
                                c.sendFragment.dataLength = ENET_HOST_TO_NET_16(1);
                            }
                            d += command_of(c, data);
                        }
                        return d;
                    }, 2048);
                    packet_sweeps++;
                }
            }
            const Charges charged_after = charges_of(record);
            const bool flowed = st.flows("swept");
            const std::string log = testing::internal::GetCapturedStdout();
            for (const Walk& w : walks) {
                EXPECT_FALSE(w.cut) << where << ": a walk of " << w.name << " and a disconnect past it cut";
                EXPECT_LE(w.moved, static_cast<int>(NET_GUARD_OWN_SAVED + NET_GUARD_OWN_PER_SECOND * (w.ms / 1000 + 1)))
                    << where << ": " << w.name << " in turn moved the mark by " << w.moved << " in " << w.ms << " ms";
            }
            EXPECT_EQ(walks.size(), 3u) << where;
            EXPECT_EQ(packet_sweeps, to_host && !key.empty() ? 3 : 0) << where;
            EXPECT_TRUE(flowed) << where << ": a stream froze after the sweeps";
            if (to_host) {
                EXPECT_TRUE(charged_after == charged) << where << ": the sweeps were charged to the player";
            }
            EXPECT_EQ(m->s.count("forged") + m->b.count("forged"), 0) << where;
            // The real end answers the forger's commands as ENet does; that
            // is no forgery at the other end.
            EXPECT_EQ(log.find(to_host ? "in the name of the host" : "in the name of connections"), std::string::npos)
                << where << ": " << log.substr(0, 2000);

            // A forger's pings take the leaving end's next numbers just
            // before it leaves (the pace allows two after a second): its leave
            // is taken at once, not when its connection times out.
            if (!st.cut()) {
                enet_time_set(enet_time_get() + 1000);
                const uint16_t mark = st.guard().high;
                std::string pings = st.header();
                for (int k = 1; k <= NET_GUARD_OWN_AHEAD; k++)
                    pings += Strategist::own(ENET_PROTOCOL_COMMAND_PING, static_cast<uint16_t>(mark + k));
                st.send(pings);
                for (int i = 0; i < 3; i++) st.to().pump();
                const int took = static_cast<uint16_t>(st.guard().high - mark);
                enet_peer_timeout(st.to_peer(), NET_TIMEOUT_LIMIT, 3600000, 3600000);
                frozen_at = counted_clock();  // the player's count of the host's silence stands still
                if (to_host) m->player->deinit();
                else m->server->deinit();
                for (int i = 0; i < 20 && !st.cut(); i++) st.to().pump();
                frozen_at = 0;
                EXPECT_EQ(took, NET_GUARD_OWN_AHEAD) << where;
                EXPECT_TRUE(st.cut()) << where << ": a leave just after a forger's pings was not taken";
            }

            // Disconnects: 32 a datagram over every number (2,048 datagrams)
            // cut nothing; one a datagram, from just past the window round
            // to it, cut at the 16,384th (on the keyed host only: the price
            // is the same on both).
            ASSERT_TRUE(fresh()) << where;
            Strategist cutter{*m, to_host, !key.empty()};
            cutter.settle();
            const uint16_t mark = cutter.guard().high;
            const int packed = cutter.sweep([&](int i) {
                std::string d = cutter.header();
                for (int k = 0; k < 32; k++) d += Strategist::own(ENET_PROTOCOL_COMMAND_DISCONNECT, static_cast<uint16_t>(32 * i + k));
                return d;
            }, 2048);
            EXPECT_EQ(packed, 2048) << where;
            EXPECT_FALSE(cutter.cut()) << where << ": packed disconnects cut";
            if (key.empty()) continue;
            const uint16_t top = static_cast<uint16_t>(mark + NET_GUARD_END_AHEAD - std::min<int>(cutter.guard().kept, NET_GUARD_END_BEHIND));
            auto single = [&](int i) {
                return cutter.header() + Strategist::own(ENET_PROTOCOL_COMMAND_DISCONNECT, static_cast<uint16_t>(top + 1 + 4 * i));
            };
            int price = cutter.sweep(single, 16384 - 64, 256);
            const bool early = cutter.cut();
            for (; price < 16384 + 64 && !cutter.cut(); price++) {
                cutter.send(single(price));
                for (int i = 0; i < 3; i++) cutter.to().pump();
            }
            EXPECT_FALSE(early) << where << ": single disconnects cut after fewer than 16,320 datagrams";
            EXPECT_EQ(price, 16384) << where << ": the price of a cut";
            std::cout << "[ strategies ] " << where << ": 1,024 datagrams each of pings, bandwidth limits and throttle settings "
                      << "moved the mark by " << (walks.size() > 0 ? walks[0].moved : -1) << ", " << (walks.size() > 1 ? walks[1].moved : -1)
                      << " and " << (walks.size() > 2 ? walks[2].moved : -1) << "; a cut cost " << price << " datagrams\n";
        }
    }
    EXPECT_EQ(cases, 6 * static_cast<int>(forgeries.size()));
}

// ENet acknowledges each fragment as it comes, and a sender never sends an
// acknowledged one again. When a forger's packet and the host's claim one
// number, whichever goes, the numbers the player acknowledged stay taken and
// the stream flows on: here the host's packet in three fragments, two of
// which the player acknowledged, meets a forged whole packet of its number,
// and a forged first fragment of another shape (the host then sends its
// third fragment again). The host writes no secret: a host of ours does,
// and its player takes no packet without it.
TEST(NetGuard, NumbersAcknowledgedStayTakenWhenTwoPacketsClaimOne) {
    for (bool whole : {true, false}) {
        Match m("");
        ASSERT_TRUE(m.joined());
        m.write_no_secret();
        for (int i = 0; i < 3; i++) m.b.pump();
        ENetPeer* host_end = m.at_host();
        ENetPeer* player_end = m.at_player();
        const auto n = static_cast<uint16_t>(player_end->channels[0].incomingReliableSequenceNumber + 1);
        host_end->channels[0].outgoingReliableSequenceNumber += 3;  // the host's packet took n to n + 2
        NetMessage msg;
        msg.type = "lost";
        msg.value = noise(3000, 3);
        const std::string packet = net_build(msg);
        auto fragment = [&](uint32_t number, uint32_t count, size_t total, uint32_t each) {
            ENetProtocol c = command_head(flagged(ENET_PROTOCOL_COMMAND_SEND_FRAGMENT, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0,
                                          static_cast<uint16_t>(n + number));
            const std::string data = packet.substr(number * each, each);
            c.sendFragment.startSequenceNumber = ENET_HOST_TO_NET_16(n);
            c.sendFragment.fragmentCount = ENET_HOST_TO_NET_32(count);
            c.sendFragment.fragmentNumber = ENET_HOST_TO_NET_32(number);
            c.sendFragment.totalLength = ENET_HOST_TO_NET_32(static_cast<uint32_t>(total));
            c.sendFragment.fragmentOffset = ENET_HOST_TO_NET_32(number * each);
            c.sendFragment.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(data.size()));
            return command_of(c, data);
        };
        auto send = [&](const std::string& command) {
            Forger::send(m.server->enet_host->socket, host_end->address.port,
                         header_of(player_end->incomingPeerID, player_end->incomingSessionID, 0, true,
                                   static_cast<uint16_t>(m.server->enet_host->serviceTime)) +
                             command);
            for (int i = 0; i < 3; i++) m.b.pump();
        };
        const uint32_t each = static_cast<uint32_t>((packet.size() + 2) / 3);
        send(fragment(whole ? 2 : 0, 3, packet.size(), each));
        send(fragment(1, 3, packet.size(), each));
        if (whole) {
            NetMessage other;
            other.type = "forged";
            other.value = "x";
            const std::string p = net_build(other);
            ENetProtocol c = command_head(flagged(ENET_PROTOCOL_COMMAND_SEND_RELIABLE, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0, n);
            c.sendReliable.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(p.size()));
            send(command_of(c, p));
        } else {
            send(fragment(0, 2, packet.size() - 700, static_cast<uint32_t>((packet.size() - 700 + 1) / 2)));
            send(fragment(2, 3, packet.size(), each));
        }
        m.server->send("u2", "after", "go", 1);
        EXPECT_TRUE(pump_until({&m.s, &m.b}, {}, [&] { return has(m.b, "after", "go"); }, 3000))
            << (whole ? "a whole packet" : "a first fragment") << ": the host's stream froze";
        EXPECT_EQ(m.b.count("lost"), 0);
    }
}

// An end whose loop comes back only after ENet's resend timer ran out
// (a slow or busy machine) sends each reliable command again before it
// reads the acknowledgement of the copy before; the other end acknowledges
// each copy it reads with that copy's time. ENet takes the acknowledgement
// of any copy, and so must the guard, or every acknowledgement would name a
// copy already sent again and the connection would be timed out on a line
// that loses nothing. Here ENet's clock jumps past the resend timer between
// the slow end's sending and its reading, at the host and at the player.
TEST(NetGuard, AnEndSlowerThanItsResendTimerTakesTheAcknowledgementOfAnyCopy) {
    for (bool host_slow : {true, false}) {
        Match m("");
        ASSERT_TRUE(m.joined());
        const char* which = host_slow ? "the host slow" : "the player slow";
        Ep& slow = host_slow ? m.s : m.b;
        Ep& fast = host_slow ? m.b : m.s;
        ENetPeer* e = host_slow ? m.at_host() : m.at_player();
        ASSERT_TRUE(e);
        // Everything sent so far is acknowledged.
        ASSERT_TRUE(pump_until({&m.s, &m.b}, {}, [&] {
            return enet_list_empty(&m.at_host()->sentReliableCommands) && enet_list_empty(&m.at_player()->sentReliableCommands);
        }));
        testing::internal::CaptureStdout();
        const int rounds = 4;
        std::vector<int> resent;  // rounds whose first copy's acknowledgement was not taken
        for (int round = 0; round < rounds; round++) {
            const std::string v = std::to_string(round);
            if (host_slow) m.server->send("u2", "slow", v, 1);
            else m.player->send("", "slow", v, 1);
            slow.pump();
            const uint16_t n = e->channels[0].outgoingReliableSequenceNumber;
            auto out = [&] {
                for (const ENetList* list : {&e->sentReliableCommands, &e->outgoingCommands})
                    for (const ENetListNode* it = list->sentinel.next; it != &list->sentinel; it = it->next) {
                        const auto* o = reinterpret_cast<const ENetOutgoingCommand*>(it);
                        if (o->command.header.channelID == 0 && o->reliableSequenceNumber == n) return true;
                    }
                return false;
            };
            if (!out()) break;
            fast.pump();  // reads it and acknowledges the copy
            // The slow end's loop comes back past its resend timer: it sends
            // everything out again, then reads the acknowledgement.
            enet_uint32 timer = 0;
            for (const ENetListNode* it = e->sentReliableCommands.sentinel.next; it != &e->sentReliableCommands.sentinel; it = it->next)
                timer = std::max(timer, reinterpret_cast<const ENetOutgoingCommand*>(it)->roundTripTimeout);
            enet_time_set(enet_time_get() + timer + 1);
            slow.pump();
            if (out()) resent.push_back(round);
        }
        const bool flowed =
            pump_until({&m.s, &m.b}, {}, [&] { return fast.count("slow") == rounds || fast.count("leave") || fast.count("disconnect"); });
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(resent.empty()) << which << ": in rounds " << testing::PrintToString(resent)
                                    << " the acknowledgement of the first copy was not taken";
        EXPECT_TRUE(flowed) << which;
        for (int round = 0; round < rounds; round++) EXPECT_TRUE(has(fast, "slow", std::to_string(round))) << which << ", " << round;
        EXPECT_EQ(log.find("forged"), std::string::npos) << which << ": " << log;
        EXPECT_EQ(m.s.count("leave") + m.b.count("disconnect"), 0) << which;
    }
}

namespace {

// One datagram of `count` packets of msg in the host's name to the player,
// as a forger who does not see the host's traffic sends them: under one
// session, with the time the host's clock stands at, reliable ones numbered
// from `first` on, or unreliable ones following the reliable packets
// numbered so. Each carries as the host's secret what `guess` gives (0 is
// what a host that writes none puts there).
std::string forged_to_player(const Match& m, int session, uint16_t first, int count, bool reliable, const NetMessage& msg,
                             const std::function<uint64_t()>& guess) {
    std::string d = header_of(m.at_player()->incomingPeerID, session, 0, true,
                              static_cast<uint16_t>(m.server->enet_host->serviceTime));
    std::string packet;
    net_build_secret_into(msg, packet);
    for (int k = 0; k < count; k++) {
        net_put_secret(reinterpret_cast<uint8_t*>(packet.data()), guess());
        const auto n = static_cast<uint16_t>(first + k);
        ENetProtocol c;
        if (reliable) {
            c = command_head(flagged(ENET_PROTOCOL_COMMAND_SEND_RELIABLE, ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE), 0, n);
            c.sendReliable.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(packet.size()));
        } else {
            c = command_head(ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE, 0, n);
            c.sendUnreliable.unreliableSequenceNumber = ENET_HOST_TO_NET_16(4096);
            c.sendUnreliable.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(packet.size()));
        }
        d += command_of(c, packet);
    }
    return d;
}

// The player's port (the host may have no peer of it yet).
int player_port(const Match& m) {
    ENetAddress a;
    enet_socket_get_address(m.player->enet_host->socket, &a);
    return a.port;
}

NetMessage message_of(const std::string& type, const std::string& value) {
    NetMessage msg;
    msg.type = type;
    msg.value = value;
    return msg;
}

}  // namespace

// A forger who knows the player's address and port but does not see the
// host's traffic sends blind bursts in the host's name: packets at every one
// of the 65,536 reliable numbers, 32 to a datagram, in each of the 4
// sessions (8,192 datagrams), and as many unreliable ones following every
// reliable number; four times each, 65,536 datagrams in all, every other
// one with a zero header (what a host that writes no secret sends) and the
// rest with the host's secret guessed. Meanwhile the host streams numbered
// messages, reliable and unreliable: the player takes every one in turn, and
// nothing forged, nothing waits in ENet, and its log says forged datagrams
// came. A host that writes no secret leaves its player open to the same
// burst (its packets are told by their numbers alone): the forger's packets
// are taken in place of the host's.
TEST(NetGuard, BlindBurstsInTheHostsNameChangeNothingThePlayerSees) {
    for (bool secret : {true, false}) {
        Match m("");
        ASSERT_TRUE(m.joined());
        if (!secret) m.write_no_secret();
        std::mt19937_64 rng(61);
        int datagrams = 0, sent_r = 0, sent_u = 0;
        auto guess = [&]() -> uint64_t { return datagrams % 2 ? rng() | 1 : 0; };
        // The host sends an unreliable message a step, and a reliable one
        // every 8th: a forged unreliable packet taken ahead of the host's
        // would hold the host's back until its next reliable one.
        auto step = [&] {
            if (sent_u % 8 == 0) m.server->send("u2", "r", std::to_string(sent_r++), 1);
            m.server->send("u2", "u", std::to_string(sent_u++), 0);
            m.s.pump();
            m.b.pump();
        };
        const NetMessage forged = message_of("forged", "x");
        const int to = player_port(m);
        testing::internal::CaptureStdout();
        for (int pass = 0; pass < (secret ? 4 : 1); pass++) {
            for (bool reliable : {true, false}) {
                for (int session = 0; session < 4; session++) {
                    for (int first = 0; first < 65536; first += 32) {
                        Forger::send(m.server->enet_host->socket, to,
                                     forged_to_player(m, session, static_cast<uint16_t>(first), 32, reliable, forged, guess));
                        if (++datagrams % 16 == 0) step();
                    }
                }
            }
        }
        for (int i = 0; i < 16; i++) step();
        const int last_r = sent_r - 1, last_u = sent_u - 1;
        if (!secret) {
            // The weak road: the forger speaks for a host that writes no secret.
            EXPECT_TRUE(pump_until({&m.s, &m.b}, {}, [&] { return m.b.count("forged") > 0; }))
                << "a burst of " << datagrams << " datagrams";
            testing::internal::GetCapturedStdout();
            continue;
        }
        // Every reliable message in turn, and every unreliable one.
        const bool came = pump_until({&m.s, &m.b}, {}, [&] {
            return (has(m.b, "r", std::to_string(last_r)) && has(m.b, "u", std::to_string(last_u))) ||
                   m.b.count("forged") > 0 || m.b.count("disconnect") > 0;
        });
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(datagrams, 65536);
        EXPECT_EQ(m.b.count("forged"), 0);
        EXPECT_EQ(m.b.count("disconnect"), 0);
        ASSERT_TRUE(came);
        std::vector<std::string> r;
        for (const NetMessage& msg : m.b.got)
            if (msg.type == "r") r.push_back(msg.value);
        ASSERT_EQ(static_cast<int>(r.size()), last_r + 1);
        for (int i = 0; i <= last_r; i++) EXPECT_EQ(r[static_cast<size_t>(i)], std::to_string(i));
        EXPECT_EQ(m.b.count("u"), last_u + 1);
        const ENetChannel& ch = m.at_player()->channels[0];
        EXPECT_TRUE(enet_list_empty(&ch.incomingReliableCommands) && enet_list_empty(&ch.incomingUnreliableCommands));
        EXPECT_NE(log.find("forged datagrams in the name of the host"), std::string::npos);
    }
}

// Forged datagrams in the host's name in each round trip of the join at the
// player's end (16: in each of the 4 sessions reliable and unreliable, 32
// packets each, with a zero header and with the secret guessed): before the
// host's answer to the player's request the player takes no packet; in the
// round trip the host's challenge takes to come it takes them, but the
// challenge brings the host's secret, and what was taken past it then goes,
// the host's own packets of those numbers taken when they come; after the
// challenge nothing without the secret is taken. The join goes on, and both
// streams flow. A packet at the challenge's own number in that round trip
// comes first (the player knows no secret yet), and spoils the join: a
// forged challenge there gives a wrong token on a keyed host, which refuses
// the player; without a key the player takes the forger's secret, and the
// forger's packets, for the host's. Any other packet there has the host's
// challenge thrown away, and the host lets the connection go when it does
// not join in time.
TEST(NetGuard, AForgedPacketInEachRoundTripOfTheJoinAtThePlayer) {
    struct Case {
        const char* name;
        const char* key;
        int trip;  // 1: the request's, 2: the challenge's, 3: the first packets'
        bool challenge;  // a forged challenge at the challenge's number
        bool at_one = false;  // another packet there
    };
    const Case cases[] = {
        {"before the host's answer", "", 1, false},
        {"before the challenge, past its number", "", 2, false},
        {"before the challenge, past its number, keyed", "key", 2, false},
        {"after the challenge", "", 3, false},
        {"after the challenge, keyed", "key", 3, false},
        {"a challenge before the host's, keyed", "key", 2, true},
        {"a challenge before the host's", "", 2, true},
        {"a packet at the challenge's number", "", 2, false, true},
    };
    for (const Case& c : cases) {
        Match m(c.key);
        std::mt19937_64 rng(7);
        const uint64_t chosen = 0x5eed5eed5eed5eedull;  // the forger's own secret, in its challenge
        auto forge = [&](uint16_t first, const NetMessage& msg) {
            for (int session = 0; session < 4; session++) {
                for (bool zero : {true, false}) {
                    auto guess = [&]() -> uint64_t { return c.challenge ? chosen : zero ? 0 : rng() | 1; };
                    for (bool reliable : {true, false}) {
                        if (c.challenge && (!reliable || !zero)) continue;
                        Forger::send(m.server->enet_host->socket, player_port(m),
                                     forged_to_player(m, session, first, 32, reliable, msg, guess));
                    }
                }
            }
            for (int i = 0; i < 3; i++) m.b.pump();
        };
        const ENetChannel& ch = m.at_player()->channels[0];
        m.b.pump();  // the request goes
        if (c.trip == 1) forge(1, message_of("challenge", "1"));
        // The host's answer comes: the player's end acknowledges it, and the
        // host has not read that yet, so its challenge is still to come.
        ASSERT_TRUE(pump_until({&m.s, &m.b}, {}, [&] { return m.at_player()->state == ENET_PEER_STATE_CONNECTED; }))
            << c.name;
        if (c.trip == 2 && c.challenge) {
            forge(1, message_of("challenge", "123"));
            EXPECT_EQ(m.b.count("connect"), 1) << c.name;
            EXPECT_EQ(m.player->peers[0]->secret, chosen) << c.name;
        } else if (c.at_one) {
            m.host->join_wait_ms = 1000;
            forge(1, message_of("forged", "x"));
            EXPECT_GT(m.b.count("forged"), 0) << c.name;
            EXPECT_TRUE(pump_until({&m.s, &m.b}, {}, [&] { return m.b.count("disconnect") == 1; })) << c.name;
            EXPECT_EQ(m.b.count("connect"), 0) << c.name;
            EXPECT_EQ(m.s.count("join"), 0) << c.name;
            continue;
        } else if (c.trip == 2) {
            forge(2, message_of("forged", "x"));
            EXPECT_FALSE(enet_list_empty(&ch.incomingReliableCommands)) << c.name << ": nothing forged was taken";
        }
        // The challenge comes; the host has not read the player's first
        // packets yet.
        ASSERT_TRUE(pump_until({&m.s, &m.b}, {}, [&] { return m.player->peers.empty() || m.player->peers[0]->joined; }))
            << c.name;
        if (c.trip == 3) forge(2, message_of("forged", "x"));
        if (c.challenge && *c.key) {
            EXPECT_TRUE(pump_until({&m.s, &m.b}, {}, [&] { return m.b.count("disconnect") == 1; })) << c.name;
            EXPECT_EQ(m.s.count("join"), 0) << c.name;
            continue;
        }
        ASSERT_TRUE(m.joined()) << c.name;
        if (c.challenge) {
            // The forger speaks for the host from here on.
            forge(2, message_of("forged", "x"));
            EXPECT_GT(m.b.count("forged"), 0) << c.name;
            continue;
        }
        EXPECT_EQ(m.player->peers[0]->secret, m.host->peers[0]->secret) << c.name;
        m.server->send("u2", "after", "1", 1);
        m.server->send("u2", "after", "2", 0);
        m.player->send("", "mine", "", 1);
        EXPECT_TRUE(pump_until({&m.s, &m.b}, {}, [&] {
            return (has(m.b, "after", "1") && has(m.b, "after", "2") && m.s.count("mine") == 1) || m.b.count("disconnect");
        })) << c.name;
        EXPECT_EQ(m.b.count("forged"), 0) << c.name;
        EXPECT_EQ(m.b.count("disconnect"), 0) << c.name;
        EXPECT_TRUE(enet_list_empty(&ch.incomingReliableCommands) && enet_list_empty(&ch.incomingUnreliableCommands))
            << c.name << ": a forged packet waits in ENet";
    }
}
