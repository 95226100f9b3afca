// World sync end to end: a host world with bots and a client world over real
// ENet on 127.0.0.1. The client sends and redirects fleets; once the traffic
// settles every synced item of the client mirrors the host's, and every
// predicted fleet was adopted into its own local slot exactly once. The same
// match over a lossy line converges at the next full pass, even a fleet
// turned after its copy here had landed. Last, the glue that joins
// endpoints, world sync and mods.
#include "net/zentar_sync_fixture.h"
#include "world/zentar_invariants.h"

#include <algorithm>
#include <set>

#include "app/game.h"
#include "mods/mods_api.h"
#include "mods/mods_lua.h"
#include "app/game_net.h"

using namespace zsync;

namespace {

// Planets on an 8 x 5 grid, 160 apart. Column 0 is the player's home,
// column 1 neutral ground the player may take; the bots play on columns 2..7
// and never aim at the player's side, so the player's sources stay its own.
constexpr int COLS = 8, ROWS = 5;
constexpr float STEP = 160;

struct Match {
    SyncPair pair;
    int neutral = 0, bot1 = 0, bot2 = 0, me = 0;
    int grid[COLS][ROWS] = {};  // host slots
    int first_owner[COLS][ROWS] = {};
    int bot_fleets_seen = 0;    // host fleets of bots that the client made a copy of
    // Under loss a prediction may expire before the host's fleet arrives; the
    // host's fleet then comes as a fleet of its own, which is also sound.
    bool lossy = false;
    std::mt19937 bot_rng{99};
    int frame_no = 0;

    struct Pred {
        int32_t temp;
        int local;
        int redirected_to = 0;  // local target of an immediate redirect
    };
    std::vector<Pred> preds;

    void build() {
        Zentar& w = *pair.host;
        neutral = user_init(w, "neutral", 0x808080, 0)->n;
        bot1 = user_init(w, "bot1", 0xff0000, 0)->n;
        bot2 = user_init(w, "bot2", 0x00ff00, 0)->n;
        me = user_init(w, "p1", 0x0000ff, 0)->n;
        w.items[bot1].has_bot = w.items[bot2].has_bot = 1;
        w.items[me].has_player = 1;
        snprintf(w.items[me].user_uid, sizeof(w.items[me].user_uid), "p1");
        for (int c = 0; c < COLS; c++)
            for (int r = 0; r < ROWS; r++) {
                int owner = c == 0 ? me : c == 1 ? neutral : (c < 5 ? bot1 : bot2);
                if (c >= 2 && r == 2) owner = neutral;
                float ships = owner == neutral ? 5 : 40;
                grid[c][r] = planet_init(w, owner, 100 + c * STEP, 100 + r * STEP, 30, ships)->n;
                first_owner[c][r] = owner;
            }
        snprintf(w.bkgr_src, sizeof(w.bkgr_src), "nebula");
        w.view[0] = 0, w.view[1] = 0, w.view[2] = 1400, w.view[3] = 900;
        w.bounds[2] = 1500, w.bounds[3] = 1000;
        w.ext_changed = 1;
        pair.on_host_frame = [this] { bots(); };
    }

    // Every 30 frames a bot sends half of one planet into the bots' half of
    // the map; every 70 frames one bot fleet is turned elsewhere there.
    void bots() {
        Zentar& w = *pair.host;
        frame_no++;
        if (frame_no % 30 == 0) {
            for (int bot : {bot1, bot2}) {
                std::vector<int> own, aims;
                for (int c = 2; c < COLS; c++)
                    for (int r = 0; r < ROWS; r++) {
                        int p = grid[c][r];
                        aims.push_back(p);
                        if (w.items[p].owner_n == bot && w.items[p].ships_value >= 10) own.push_back(p);
                    }
                if (own.empty()) continue;
                int from = own[bot_rng() % own.size()];
                int to = aims[bot_rng() % aims.size()];
                if (to != from) z2_send(w, 50, from, to);
            }
        }
        if (frame_no % 70 == 0) {
            std::vector<int> fleets;
            for (int i = 1; i < w.top; i++)
                if (w.items[i].in_use && w.items[i].has_fleet && w.items[i].owner_n != me) fleets.push_back(i);
            if (!fleets.empty()) {
                int f = fleets[bot_rng() % fleets.size()];
                z2_redirect(w, f, grid[2 + bot_rng() % (COLS - 2)][bot_rng() % ROWS]);
            }
        }
    }

    const Zentar& host() const { return *pair.host; }
    Zentar& client() { return *pair.client; }

    int local_planet(int c, int r) { return pair.local_of(grid[c][r]); }

    bool joined() { return pair.local_of(me) != 0 && pair.local_of(grid[COLS - 1][ROWS - 1]) != 0; }

    std::set<int> provisional() {
        std::set<int> s;
        Zentar& w = client();
        for (int i = 1; i < w.top; i++)
            if (w.items[i].in_use && w.items[i].has_fleet && w.items[i].sync_index == 0) s.insert(i);
        return s;
    }

    int captured() const {
        int n = 0;
        for (int c = 0; c < COLS; c++)
            for (int r = 0; r < ROWS; r++) n += host().items[grid[c][r]].owner_n != first_owner[c][r];
        return n;
    }

    void count_bot_copies() {
        for (int i = 1; i < host().top; i++) {
            const Item& f = host().items[i];
            if (!f.in_use || !f.has_fleet || f.owner_n == me) continue;
            int l = pair.local_of(i);
            if (l && client().items[l].in_use && client().items[l].sync_index == i && client().items[l].fleet_units > 0)
                bot_fleets_seen++;
        }
    }

    int host_fleets_with_temp(int32_t t) const {
        int n = 0;
        for (int i = 1; i < host().top; i++) {
            const Item& it = host().items[i];
            n += it.in_use && it.has_fleet && it.sync_temp_id == t;
        }
        return n;
    }

    int client_fleets_with_temp(int32_t t) {
        int n = 0;
        for (int i = 1; i < client().top; i++) {
            const Item& it = client().items[i];
            n += it.in_use && it.has_fleet && it.sync_temp_id == t;
        }
        return n;
    }

    // One send from a home planet, predicted locally; returns its record.
    Pred send(int row, int to_col, int to_row) {
        int from = local_planet(0, row), to = local_planet(to_col, to_row);
        EXPECT_NE(from, 0);
        EXPECT_NE(to, 0);
        EXPECT_GE(client().items[from].ships_value, 4) << "home planet ran dry";
        std::set<int> before = provisional();
        zentar_client_send(pair.client_net.get(), client(), 50, from, to);
        std::set<int> after = provisional();
        std::vector<int> fresh;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(fresh));
        EXPECT_EQ(fresh.size(), 1u) << "a send predicts exactly one fleet";
        Pred p{0, fresh.empty() ? 0 : fresh[0]};
        if (p.local) {
            const Item& f = client().items[p.local];
            p.temp = f.sync_temp_id;
            EXPECT_EQ(f.sync_hold_until, -1);
            EXPECT_EQ(f.sync_id, 0);
            EXPECT_EQ(p.temp >> 16, client().items[pair.local_of(me)].sync_index);
            EXPECT_EQ(_zentar_client_temp_lookup(p.temp), p.local);
        }
        return p;
    }

    bool adopted(const Pred& p) {
        const Item& f = client().items[p.local];
        return f.in_use && f.sync_index != 0 && f.sync_temp_id == p.temp;
    }
    bool still_predicted(const Pred& p) {
        const Item& f = client().items[p.local];
        return f.in_use && f.sync_index == 0 && f.sync_temp_id == p.temp;
    }

    // The adoption of one prediction: same local slot, mapped both ways,
    // exactly one fleet for its temporary id on each side.
    void expect_adopted(const Pred& p) {
        const Item& f = client().items[p.local];
        ASSERT_TRUE(f.in_use);
        EXPECT_EQ(f.sync_temp_id, p.temp);
        int h = f.sync_index;
        ASSERT_TRUE(h >= 1 && h < ZT_ITEMS);
        EXPECT_EQ(client().client_map_local[h], p.local);
        EXPECT_EQ(client().client_map_temp[h], p.temp);
        EXPECT_EQ(client().client_map_uid[h], host().items[h].sync_id);
        EXPECT_EQ(f.sync_id, host().items[h].sync_id);
        EXPECT_EQ(host().items[h].sync_temp_id, p.temp);
        EXPECT_EQ(_zentar_server_temp_lookup(p.temp), h);
        EXPECT_EQ(host_fleets_with_temp(p.temp), 1);
        EXPECT_EQ(client_fleets_with_temp(p.temp), 1);
        if (p.redirected_to) {
            // The redirect by temporary id reached the host's fleet.
            EXPECT_EQ(host().items[h].fleet_target, client().items[p.redirected_to].sync_index);
            EXPECT_EQ(f.fleet_target, p.redirected_to);
        }
    }

    // The player's part of the match: 12 sends, a third of them turned at
    // once (by temporary id), and two adopted fleets turned later.
    void play(int sleep_us) {
        const int targets[][2] = {{0, 1}, {1, 0}, {1, 1}, {0, 3}, {1, 2}, {1, 3}, {0, 4}, {1, 4}, {0, 0}, {1, 0}, {0, 2}, {1, 2}};
        for (int k = 0; k < 12; k++) {
            int row = k % ROWS;
            int tc = targets[k][0], tr = targets[k][1];
            if (tc == 0 && tr == row) tr = (tr + 1) % ROWS;
            Pred p = send(row, tc, tr);
            if (!p.local) continue;
            if (k % 3 == 1) {
                int other = local_planet(1, (tr + 2) % ROWS);
                zentar_client_redirect(pair.client_net.get(), client(), p.local, other);
                p.redirected_to = other;
                EXPECT_EQ(client().items[p.local].fleet_target, other) << "redirected locally first";
            }
            preds.push_back(p);
            ASSERT_TRUE(pair.run_until([&] { return adopted(p) || (lossy && !still_predicted(p)); }, sleep_us))
                << "send " << k << " not adopted";
            if (!lossy || adopted(p)) expect_adopted(p);
            if (k == 5 || k == 9) {
                // Turn an adopted fleet: it goes by its host slot and uid now.
                const Pred& old = preds[preds.size() - 2];
                if (client().items[old.local].in_use && client().items[old.local].sync_temp_id == old.temp) {
                    int h = client().items[old.local].sync_index;
                    int aim = local_planet(1, 1);
                    zentar_client_redirect(pair.client_net.get(), client(), old.local, aim);
                    ASSERT_TRUE(pair.run_until(
                        [&] { return host().items[h].fleet_target == client().items[aim].sync_index; }, sleep_us));
                }
            }
            pair.run(20);
            count_bot_copies();
        }
    }

    // Every synced item mirrors the host's; fleets agree in owner, target
    // and ships; nothing is left over on the client.
    std::string converged() {
        std::string out;
        const Zentar& h = host();
        Zentar& c = client();
        int host_synced = 0;
        for (int i = 1; i < h.top; i++) {
            const Item& a = h.items[i];
            if (!a.in_use || !a.has_sync) continue;
            host_synced++;
            int l = pair.local_of(i);
            if (!l || !c.items[l].in_use || c.items[l].sync_index != i) {
                out += "host slot " + std::to_string(i) + " has no copy; ";
                continue;
            }
            const Item& b = c.items[l];
            if (!a.has_fleet) {
                std::string d = item_diff(h, i, c, l);
                if (!d.empty()) out += "slot " + std::to_string(i) + ": " + d;
                continue;
            }
            if (b.owner_n != pair.local_of(a.owner_n) || b.fleet_target != pair.local_of(a.fleet_target) ||
                b.sync_id != a.sync_id || std::fabs(b.fleet_ships - a.fleet_ships) > 0.01f * a.fleet_ships + 0.01f)
                out += "fleet " + std::to_string(i) + " differs; ";
        }
        int client_synced = 0;
        for (int i = 1; i < c.top; i++) {
            const Item& b = c.items[i];
            if (!b.in_use || !b.has_sync) continue;
            client_synced++;
            if (b.sync_index == 0) out += "local " + std::to_string(i) + " never adopted; ";
        }
        if (client_synced != host_synced)
            out += "synced items: host " + std::to_string(host_synced) + " client " + std::to_string(client_synced) + "; ";
        if (strcmp(c.bkgr_src, h.bkgr_src) != 0) out += "bkgr_src; ";
        if (memcmp(c.bounds, h.bounds, sizeof(c.bounds)) != 0) out += "bounds; ";
        return out;
    }

    // A bot fleet still flying on the host whose copy here was spent (it
    // landed first); 0 when none.
    int bot_fleet_spent_here() {
        const Zentar& h = host();
        for (int i = 1; i < h.top; i++) {
            const Item& f = h.items[i];
            if (!f.in_use || !f.has_fleet || f.owner_n == me) continue;
            int l = pair.local_of(i);
            if (!l || client().client_map_uid[i] != f.sync_id) continue;
            const Item& copy = client().items[l];
            if (!(copy.in_use && copy.sync_index == i)) return i;
        }
        return 0;
    }

    // Turns host fleet f to the bots' planet farthest from it.
    void turn_away(int f) {
        Zentar& w = *pair.host;
        int aim = 0;
        float best = 0;
        for (int c = 2; c < COLS; c++)
            for (int r = 0; r < ROWS; r++) {
                const Item& p = w.items[grid[c][r]];
                float d = std::hypot(p.position_x - w.items[f].position_x, p.position_y - w.items[f].position_y);
                if (d > best) best = d, aim = grid[c][r];
            }
        z2_redirect(w, f, aim);
    }

    // A client's copy may land a little before the host's fleet does; host
    // fleets that close are taken out so that every copy must still exist.
    void drop_fleets_about_to_land() {
        Zentar& w = *pair.host;
        for (int i = 1; i < w.top; i++) {
            Item& f = w.items[i];
            if (!f.in_use || !f.has_fleet) continue;
            const Item& t = w.items[f.fleet_target];
            float d = std::hypot(f.position_x - t.position_x, f.position_y - t.position_y);
            if (d < 90) z2_destroy(w, i);
        }
    }
};

bool reliable_idle(Net* net) {
    for (NetPeer* p : net->peers) {
        if (!p->peer) continue;
        if (!enet_list_empty(&p->peer->sentReliableCommands) || !enet_list_empty(&p->peer->outgoingCommands))
            return false;
    }
    return true;
}

class ZentarSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        srand(5);
        sys_hooks = SysHooks{};
        clock_install();
        _zentar_server_schedule_reset();
        _zentar_client_schedule_reset();
    }
    void TearDown() override { _driver_timer_set_source(nullptr); }

    // Every host frame of the join is a full pass, the one of the loop that
    // admits the player among them: the player applies the host's regular
    // deltas only from its own reset and base on, so no frame shows a copy
    // made from one against a base it never had (an item of another kind, a
    // planet elsewhere, values out of range).
    void join(Match& m) {
        m.build();
        auto bots = m.pair.on_host_frame;
        m.pair.on_host_frame = [&] {
            bots();
            _zentar_server_schedule_reset();
        };
        std::string stale;
        m.pair.after_frame = [&] {
            const Zentar& h = m.host();
            const Zentar& c = m.client();
            for (int i = 1; i < c.top && stale.empty(); i++) {
                const Item& b = c.items[i];
                if (!b.in_use || !b.has_sync || b.sync_index == 0) continue;
                const Item& a = h.items[b.sync_index];
                if (!a.in_use || a.has_planet != b.has_planet || a.has_user != b.has_user ||
                    a.has_fleet != b.has_fleet || (a.has_planet && a.position_x != b.position_x))
                    stale = "local " + std::to_string(i) + " as host slot " + std::to_string(b.sync_index);
            }
        };
        m.pair.open("p1");
        std::string log = z2test::stdout_of([&] {
            ASSERT_TRUE(m.pair.run_until([&] { return m.joined(); }, 200)) << "client never got the world";
            m.pair.run(10);
        });
        m.pair.on_host_frame = bots;
        m.pair.after_frame = nullptr;
        EXPECT_EQ(stale, "");
        EXPECT_EQ(log.find("out of range"), std::string::npos) << log;
        // The join refresh rebuilt the client's world from scratch.
        EXPECT_STREQ(m.client().bkgr_src, "nebula");
    }
};

// The host's deltas stay correct whatever was lost: after the loss stops
// and the reliable traffic is through, the next full pass brings every item
// home. A fleet's ship count is brought into line only by a record whose
// count held still since the host's previous one, so a second pass follows
// the first one that sees the worlds stopped.
void settle(Match& m, int sleep_us) {
    m.pair.host_sim = m.pair.client_sim = false;
    m.drop_fleets_about_to_land();
    // Drain reliable traffic on a stopped clock (dirty passes only).
    int saved = m.pair.frame_ms;
    m.pair.frame_ms = 0;
    auto start = std::chrono::steady_clock::now();
    while (!(m.pair.held.empty() && reliable_idle(m.pair.host_net.get()) && reliable_idle(m.pair.client_net.get()))) {
        m.pair.frame();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (std::chrono::steady_clock::now() - start > std::chrono::minutes(3)) {
            ADD_FAILURE() << "the reliable traffic never drained";
            break;
        }
    }
    // Holds from predicted arrivals run out, and the next full passes are due.
    for (int advance : {1500, 1000}) {
        clock_advance_ms(advance);
        m.pair.frame();
        for (int i = 0; i < 20; i++) {
            m.pair.frame();
            if (sleep_us) std::this_thread::sleep_for(std::chrono::microseconds(sleep_us));
        }
    }
    m.pair.frame_ms = saved;
}

}  // namespace

TEST_F(ZentarSyncTest, ClientMirrorsHostAndAdoptsEveryPrediction) {
    Match m;
    join(m);
    m.play(0);
    ASSERT_FALSE(HasFailure());
    m.pair.run(120);  // bots keep playing, fleets land on both sides

    settle(m, 0);
    EXPECT_EQ(m.converged(), "");
    EXPECT_TRUE(m.provisional().empty()) << "a prediction was never adopted";
    for (const auto& p : m.preds) {
        EXPECT_LE(m.client_fleets_with_temp(p.temp), 1) << "duplicated";
        // A host fleet still flying has exactly its one adopted copy.
        if (m.host_fleets_with_temp(p.temp) == 1) {
            EXPECT_EQ(m.client_fleets_with_temp(p.temp), 1) << "lost";
        }
    }
    // Bots fought over planets and their fleets flew on the client too.
    EXPECT_GT(m.captured(), 0);
    EXPECT_GT(m.bot_fleets_seen, 5);
    EXPECT_EQ(m.client().lag, m.pair.client_net->lag);
    EXPECT_EQ(zentar_invariants(m.host()), "");
}

TEST_F(ZentarSyncTest, ConvergesAfterTheNextFullPassDespiteLoss) {
    Match m;
    join(m);
    // A fifth of the unreliable host messages vanish, and a fifth of the
    // reliable ones come half a second late with everything behind them.
    m.pair.drop_unreliable = 0.2;
    m.pair.late_reliable = 0.2;
    m.lossy = true;
    m.play(0);
    ASSERT_FALSE(HasFailure());
    m.pair.run(120);
    EXPECT_GT(m.pair.dropped, 50) << "the relay really lost deltas";
    EXPECT_GT(m.pair.late, 5) << "the relay really held reliable traffic back";

    // A bot fleet's copy here lands a moment before the host's fleet does,
    // and just then the bot turns it to the far side of the map: the turn
    // reaches a client whose copy is spent, and the fleet must fly there too.
    int turned = 0;
    ASSERT_TRUE(m.pair.run_until([&] { return (turned = m.bot_fleet_spent_here()) != 0; }))
        << "no bot fleet landed here ahead of the host's";
    m.turn_away(turned);

    m.pair.drop_unreliable = 0;
    m.pair.late_reliable = 0;
    settle(m, 0);
    EXPECT_EQ(m.converged(), "");
    EXPECT_TRUE(m.provisional().empty());
    for (const auto& p : m.preds) EXPECT_LE(m.client_fleets_with_temp(p.temp), 1);
}

// A peer asks for the whole world 5000 times and then stops acknowledging.
// A resend is under way for it at most once at a time, so its requests
// bring back one world each, not 5000; what waits for it stays about one
// world, and once that passes the host's bound the peer is dropped and
// everything queued for it freed.
TEST_F(ZentarSyncTest, RefreshFloodIsAnsweredOnceAtATimeAndItsBacklogBounded) {
    Match m;
    join(m);
    NetServer* host = static_cast<NetServer*>(m.pair.host_net.get());
    ASSERT_EQ(host->count_peers(), 1);
    const NetPeer* peer = host->peers[0];
    ENetPeer* line = peer->peer;
    int resends = 0, most_in_a_frame = 0;
    size_t most_waiting = 0;
    m.pair.on_host_frame = [&] {
        int r = 0;
        for (const NetMessage& msg : host->outbox) r += msg.type == "R";
        resends += r;
        most_in_a_frame = std::max(most_in_a_frame, r);
    };
    Net* client = m.pair.client_net.get();
    // The host may have answered the last of them, and had its answer
    // acknowledged, by the time they are all through (frames that come
    // slowly give the link time): then nothing waits for the peer once it
    // falls silent, and the flood is asked again.
    size_t world = 0;
    for (int round = 0; round < 5 && world == 0; round++) {
        for (int i = 0; i < 5000; i++) m.pair.client_net->send("", "refresh", "", 1);
        ASSERT_TRUE(m.pair.run_until([&] { return client->outbox.empty() && reliable_idle(client); }))
            << "the requests never all got through";
        // Silent now: only the host runs.
        most_waiting = 0;
        for (int i = 0; i < 200; i++) {
            clock_advance_ms(16);
            m.pair.on_host_frame();
            zentar_server_loop(host, *m.pair.host);
            m.pair.service_host();
            size_t waiting = NetServer::backlog(peer, nullptr);
            most_waiting = std::max(most_waiting, waiting);
            if (i == 10) world = waiting;
        }
    }
    EXPECT_EQ(most_in_a_frame, 1);
    EXPECT_LT(resends, 100) << "refreshes were answered one by one";
    EXPECT_GT(world, 0u);
    EXPECT_LE(most_waiting, 2 * world) << "the backlog kept growing";
    EXPECT_EQ(host->count_peers(), 1);

    host->max_unacked = world / 2;
    testing::internal::CaptureStdout();
    m.pair.service_host();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(host->count_peers(), 0);
    EXPECT_NE(log.find("bytes wait for its acknowledgement"), std::string::npos) << log;
    EXPECT_TRUE(enet_list_empty(&line->outgoingCommands) && enet_list_empty(&line->sentReliableCommands))
        << "what was queued for it stays";
}

// The most the match controls send: a player whose planets fill the world
// deploys every one of them, ten times in one second and fifty times in ten
// (a deploy is a press and a release), each a "send" per planet. Every one
// reaches the host and the player stays, every datagram and byte counted.
TEST_F(ZentarSyncTest, AWholeWorldDeployedAsFastAsTheControlsGoKeepsThePlayer) {
    SyncPair pair;
    pair.host_sim = pair.client_sim = false;
    Zentar& h = *pair.host;
    int neutral = user_init(h, "neutral", 0x808080, 0)->n;
    int me = user_init(h, "p1", 0x0000ff, 0)->n;
    snprintf(h.items[me].user_uid, sizeof(h.items[me].user_uid), "p1");
    int target = planet_init(h, neutral, -100, -100, 30, 5)->n;
    std::vector<int> own;
    // Room is left for the fleets of the first deploy.
    while (h.live < ZT_ITEMS - 1 - 40) {
        int k = static_cast<int>(own.size());
        own.push_back(planet_init(h, me, static_cast<float>(k % 64) * 50, static_cast<float>(k / 64) * 50, 10, 20)->n);
    }
    pair.open("p1");
    ASSERT_TRUE(pair.run_until([&] { return pair.local_of(own.back()) != 0 && pair.local_of(target) != 0; }))
        << "the client never got the world";
    NetServer* host = static_cast<NetServer*>(pair.host_net.get());
    ASSERT_EQ(host->count_peers(), 1);
    int got = 0;
    pair.on_host_message = [&](const NetMessage& msg) { got += msg.type == "send"; };
    int sent = 0, elapsed = 0;
    for (int k = 0; k < 50; k++) {
        for (int at = k < 10 ? k * 100 : 900 + (k - 9) * 225; elapsed < at; elapsed += pair.frame_ms) pair.frame();
        for (int n : own) {
            zentar_client_send(pair.client_net.get(), *pair.client, 50, pair.local_of(n), pair.local_of(target));
            sent++;
        }
    }
    EXPECT_LT(elapsed, 10000);
    ASSERT_TRUE(pair.run_until([&] { return got == sent || host->count_peers() == 0; }));
    EXPECT_EQ(got, sent);
    EXPECT_EQ(host->count_peers(), 1) << "the player was dropped";
    EXPECT_EQ(pair.client_net->closed, 0);
}

// A client that joins late meets planets before the user who owns them; the
// owners must be right at every frame, with no capture burst or sound. A
// send leaves the source planet's count where the prediction put it at every
// frame, whether the host's fleet adopts the prediction or comes after the
// prediction was spent. The worlds stand still, so counts move only by sends.
TEST_F(ZentarSyncTest, OwnersAndTheSourceCountAreRightAtEveryFrame) {
    static int explosions = 0;
    explosions = 0;
    SyncPair pair;
    pair.host_sim = pair.client_sim = false;
    Zentar& h = *pair.host;
    Zentar& c = *pair.client;
    int neutral = user_init(h, "neutral", 0x808080, 0)->n;
    int planets[6];
    for (int i = 0; i < 6; i++) planets[i] = planet_init(h, neutral, 100 + 200 * i, 100, 30, 40)->n;
    int me = user_init(h, "p1", 0x0000ff, 0)->n;
    snprintf(h.items[me].user_uid, sizeof(h.items[me].user_uid), "p1");
    for (int i = 0; i < 3; i++) z2_chown(h, planets[i], me);
    ASSERT_GT(me, planets[5]);
    sys_hooks.sound = [](const char* name) { explosions += strcmp(name, "sfx-explode") == 0; };

    int frame = 0, src = 0;
    float src_ships = 0;
    pair.after_frame = [&] {
        frame++;
        for (int p : planets) {
            int l = pair.local_of(p);
            if (l) {
                EXPECT_EQ(c.items[l].owner_n, pair.local_of(h.items[p].owner_n)) << "frame " << frame;
            }
        }
        if (src) {
            EXPECT_EQ(c.items[src].ships_value, src_ships) << "frame " << frame;
        }
    };
    pair.open("p1");
    ASSERT_TRUE(pair.run_until([&] { return pair.local_of(me) && pair.local_of(planets[5]); }, 200));
    pair.run(70);  // a full pass later
    EXPECT_EQ(explosions, 0);
    EXPECT_EQ(c.parts_count, 0);

    auto send = [&](int from, int to) {
        src = pair.local_of(planets[from]);
        zentar_client_send(pair.client_net.get(), c, 50, src, pair.local_of(planets[to]));
        src_ships = c.items[src].ships_value;
        EXPECT_LT(src_ships, 40);
        for (int i = 1; i < c.top; i++)
            if (c.items[i].in_use && c.items[i].has_fleet && c.items[i].sync_index == 0) return i;
        return 0;
    };
    auto host_copy = [&](int32_t temp) {
        for (int i = 1; i < h.top; i++)
            if (h.items[i].in_use && h.items[i].has_fleet && h.items[i].sync_temp_id == temp)
                return pair.local_of(i);
        return 0;
    };
    // Adopted.
    int f = send(0, 3);
    ASSERT_NE(f, 0);
    int32_t temp = c.items[f].sync_temp_id;
    ASSERT_TRUE(pair.run_until([&] { return host_copy(temp) == f; }, 200));
    pair.run(70);
    // Spent before the host's fleet came: that fleet is made without taking the ships again.
    f = send(1, 4);
    ASSERT_NE(f, 0);
    temp = c.items[f].sync_temp_id;
    z2_destroy(c, f);
    ASSERT_TRUE(pair.run_until([&] { return host_copy(temp) != 0; }, 200));
    pair.run(70);
    EXPECT_EQ(h.items[planets[1]].ships_value, src_ships);
    EXPECT_EQ(explosions, 0);
}

// Two planets send in one frame, and the first makes no fleet here (its
// count here is a little behind the host's, which makes one): each host
// fleet still lands in the copy of its own source, not in the other's.
TEST_F(ZentarSyncTest, ASendThatMakesNoFleetHereLeavesTheNextItsOwnId) {
    SyncPair pair;
    pair.host_sim = pair.client_sim = false;
    Zentar& h = *pair.host;
    Zentar& c = *pair.client;
    int neutral = user_init(h, "neutral", 0x808080, 0)->n;
    int a = planet_init(h, neutral, 100, 100, 0, 4)->n;
    int b = planet_init(h, neutral, 100, 500, 0, 40)->n;
    int x = planet_init(h, neutral, 900, 300, 0, 10)->n;
    int me = user_init(h, "p1", 0x0000ff, 0)->n;
    snprintf(h.items[me].user_uid, sizeof(h.items[me].user_uid), "p1");
    z2_chown(h, a, me);
    z2_chown(h, b, me);
    pair.open("p1");
    ASSERT_TRUE(pair.run_until([&] { return pair.local_of(me) && pair.local_of(x); }, 200));
    pair.run(70);
    int la = pair.local_of(a), lb = pair.local_of(b), lx = pair.local_of(x);
    c.items[la].ships_value = 1;  // here 25 % of it is no ship
    zentar_client_send(pair.client_net.get(), c, 25, la, lx);
    zentar_client_send(pair.client_net.get(), c, 25, lb, lx);
    auto host_fleet_from = [&](int src) {  // by place: the host clears the source once sent
        const Item& p = h.items[src];
        for (int i = 1; i < h.top; i++) {
            const Item& f = h.items[i];
            if (f.in_use && f.has_fleet && std::hypot(f.position_x - p.position_x, f.position_y - p.position_y) < 100)
                return i;
        }
        return 0;
    };
    int fa = 0, fb = 0;
    ASSERT_TRUE(pair.run_until([&] {
        fa = host_fleet_from(a), fb = host_fleet_from(b);
        return fa && fb && pair.local_of(fa) && pair.local_of(fb);
    }, 200));
    const Item& ca = c.items[pair.local_of(fa)];
    const Item& cb = c.items[pair.local_of(fb)];
    EXPECT_NE(pair.local_of(fa), pair.local_of(fb));
    EXPECT_LT(std::hypot(ca.position_x - 100, ca.position_y - 100), 100) << "A's fleet flies from B here";
    EXPECT_LT(std::hypot(cb.position_x - 100, cb.position_y - 500), 100);
    EXPECT_NEAR(ca.fleet_ships, h.items[fa].fleet_ships, 0.01);
    EXPECT_NEAR(cb.fleet_ships, h.items[fb].fleet_ships, 0.01);
}

// ---- the glue between endpoints, world sync and mods ------------------------------------

namespace {

// A mod engine that records the events it is handed and may act on them.
class RecordingMods : public ModsBase {
public:
    std::vector<std::string> types;
    std::function<void(const std::string&)> on_event;
    void event(var e) override {
        std::string t = e["type"].__str__();
        types.push_back(t);
        if (on_event) on_event(t);
    }
    bool is_okay() override { return true; }
    int count(const std::string& t) const { return static_cast<int>(std::count(types.begin(), types.end(), t)); }
};

struct GameSide {
    std::unique_ptr<Game> game = std::make_unique<Game>();
    RecordingMods* mods = new RecordingMods();
    GameSide(const char* state) {
        game->mods_api = std::make_unique<ModsAPI>(*game);
        game->mods_api->params["state"] = var(state);
        game->mods_engine.reset(mods);
        sys_init(game->world);
    }
    ~GameSide() {
        game_client_deinit(*game);
        game_server_deinit(*game);
    }
    void state(const char* s) { game->mods_api->params["state"] = var(s); }
};

class GameNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        sys_hooks = SysHooks{};
        clock_install();
        _zentar_server_schedule_reset();
        _zentar_client_schedule_reset();
    }
    void TearDown() override {
        _game_data.GAME_THIS = nullptr;
        _driver_timer_set_source(nullptr);
    }
    static int port_of(Game& g) { return g.server_net->enet_host->address.port; }
    // The host hosts; the client, player "p1", dials it over the loopback.
    static void host_and_dial(GameSide& host, GameSide& client) {
        _game_data.GAME_THIS = host.game.get();
        game_server_init(*host.game, 0, "");
        snprintf(client.game->settings.uid, 64, "p1");
        snprintf(client.game->settings.display_name, 64, "Player");
        game_client_init(*client.game, "127.0.0.1", port_of(*host.game), "");
    }
    static void pump(GameSide& host, GameSide& client, int frames) {
        for (int i = 0; i < frames; i++) {
            clock_advance_ms(16);
            game_server_loop(*host.game);
            game_client_loop(*client.game);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
};

}  // namespace

TEST(GameNetKey, JoinKeyIsADigitWiseHexXorOfAtMost15Digits) {
    EXPECT_EQ(mk_mask("0123456789abcdef0", "ffffffffffffffffff"), "fedcba987654321");
    EXPECT_EQ(mk_mask("A", "1"), "b") << "upper case counts as lower";
    EXPECT_EQ(mk_mask("zz9", "12"), "12") << "no hex digit counts as 0; the shorter text decides";
    EXPECT_EQ(mk_mask("abc", ""), "");
}

TEST_F(GameNetTest, JoiningMakesTheRightEndpointAndKey) {
    GameSide host("lobby"), client("menu");
    _game_data.GAME_THIS = host.game.get();
    game_server_init(*host.game, 0, "");
    ASSERT_NE(host.game->server_net, nullptr);
    EXPECT_NE(host.game->chat, nullptr);
    Chat* chat = host.game->chat.get();
    game_server_init(*host.game, 0, "");
    EXPECT_EQ(host.game->chat.get(), chat) << "made once, reset after";

    snprintf(client.game->settings.session_key, 64, "ffffffffffffffffffff");
    snprintf(client.game->settings.uid, 64, "p1");
    snprintf(client.game->settings.display_name, 64, "Player");
    game_client_init(*client.game, "", port_of(*host.game), "0123456789abcdef");
    ASSERT_NE(client.game->client_net, nullptr);
    EXPECT_EQ(client.game->client_net->is_local(), 1);
    EXPECT_EQ(client.game->client_net->host, "localhost");
    EXPECT_EQ(client.game->client_net->key, "") << "only built-in mods use the login token";
    EXPECT_EQ(client.game->client_net->uid, "p1");

    client.game->mod_builtin = 1;
    game_client_init(*client.game, "127.0.0.1", port_of(*host.game), "0123456789abcdef");
    EXPECT_EQ(client.game->client_net->is_local(), 0);
    EXPECT_EQ(client.game->client_net->key, "fedcba987654321");

    // Without a web login the uid comes from the device id: the same device
    // joins as the same player, another device as another one.
    Settings& s = client.game->settings;
    s.uid[0] = 0;
    snprintf(s.udid, 64, "0123456789abcdef0123456789abcdef");
    game_client_init(*client.game, "127.0.0.1", port_of(*host.game), "");
    std::string uid = client.game->client_net->uid;
    game_client_init(*client.game, "127.0.0.1", port_of(*host.game), "");
    EXPECT_EQ(client.game->client_net->uid, uid);
    snprintf(s.udid, 64, "1123456789abcdef0123456789abcdef");
    game_client_init(*client.game, "127.0.0.1", port_of(*host.game), "");
    EXPECT_NE(client.game->client_net->uid, uid);
    EXPECT_EQ(client.game->client_net->name, "Player");
}

TEST_F(GameNetTest, MessagesReachTheSyncAndThenTheMods) {
    GameSide host("lobby"), client("menu");
    _game_data.GAME_THIS = host.game.get();
    Zentar& hw = host.game->world;
    int u = user_init(hw, "p1", 1, 0)->n;
    planet_init(hw, u, 0, 0, 10, 10);
    game_server_init(*host.game, 0, "");
    snprintf(client.game->settings.uid, 64, "p1");
    snprintf(client.game->settings.display_name, 64, "Player");
    game_client_init(*client.game, "127.0.0.1", port_of(*host.game), "");
    client.game->client_net->send("", "opts", "x", 1);
    pump(host, client, 30);

    // The host's mod hears the endpoint's notices and every message.
    EXPECT_EQ(host.mods->count("net:join"), 1);
    EXPECT_EQ(host.mods->count("net:opts"), 1);
    EXPECT_EQ(host.mods->count("net:ping"), 1);
    // The join refresh built the client's world even outside "play" ...
    EXPECT_EQ(client.game->world.live, 2);
    // ... but in the lobby there is no schedule: no "A", and no pings from a
    // client whose state is "menu".
    EXPECT_EQ(host.mods->count("net:P"), 0);
    EXPECT_EQ(client.mods->count("net:connect"), 1);
    for (const auto& t : client.mods->types) EXPECT_GE(t.size(), 6u) << t << " is a sync message";

    host.state("play");
    client.state("play");
    host.game->server_net->send("", "chat", "hello", 1);
    pump(host, client, 80);  // over a second of the test clock
    EXPECT_EQ(client.mods->count("net:chat"), 1);
    EXPECT_GE(host.mods->count("net:P"), 1) << "pings in a playing state";
    EXPECT_GT(client.game->client_net->lag, -1);
    EXPECT_EQ(client.mods->count("net:A"), 0) << "one-letter sync messages never reach mods";
    EXPECT_EQ(client.mods->count("net:D"), 0);

    // Sends and redirects go through the client's world sync.
    int lp = client.game->world.client_map_local[2];
    ASSERT_NE(lp, 0);
    game_send(*client.game, 50, lp, lp);
    pump(host, client, 10);
    EXPECT_EQ(host.mods->count("net:send"), 1);

    // The hosting player on the pause page: the match goes on, and the
    // players still see it.
    host.state("pause");
    int live = client.game->world.live;
    planet_init(hw, u, 50, 0, 10, 10);
    pump(host, client, 10);
    EXPECT_EQ(client.game->world.live, live + 1);
}

TEST_F(GameNetTest, HostLoopStopsPollingAnEndpointAHandlerReplacedOrRemoved) {
    for (int replace = 0; replace < 2; replace++) {
        GameSide host("lobby"), client("menu");
        host_and_dial(host, client);
        // Three messages wait behind the join notice in one host loop.
        client.game->client_net->send("", "opts", "", 1);
        client.game->client_net->send("", "vinfo", "", 1);
        Game* g = host.game.get();
        host.mods->on_event = [&, g](const std::string& t) {
            if (t != "net:join") return;
            if (replace) game_server_init(*g, 0, "");
            else game_server_deinit(*g);
        };
        for (int i = 0; i < 200 && !host.mods->count("net:join"); i++) {
            game_client_loop(*client.game);
            game_server_loop(*host.game);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        ASSERT_EQ(host.mods->count("net:join"), 1);
        EXPECT_EQ(host.mods->count("net:ping") + host.mods->count("net:opts"), 0)
            << "messages of the old endpoint were handed out after it was gone";
        EXPECT_EQ(host.game->server_net != nullptr, replace == 1);
    }
}

// A host that floods its player: each frame handles a bounded share in
// order (so many records, so many mod events, one world reset), the rest
// waits for the next frames, and the lines the host's messages make stay a
// few a second.
TEST_F(GameNetTest, AFloodingHostSlowsTheClientButNeverHoldsAFrame) {
    GameSide host("lobby"), client("menu");
    host_and_dial(host, client);
    for (int i = 0; i < 400 && !client.mods->count("net:connect"); i++) pump(host, client, 1);
    ASSERT_EQ(client.mods->count("net:connect"), 1);
    Net* net = client.game->client_net.get();
    Net* hn = host.game->server_net.get();
    // Everything the host queued is in the client's inbox, nothing handled yet.
    auto deliver = [&](size_t n) {
        for (int i = 0; i < 20000 && net->unread() < n; i++) {
            hn->loop(0);
            net->loop(0);
        }
        return net->unread() == n;
    };

    // Records past a frame's share wait: the mod hears what follows them a frame later.
    const int records = GAME_CLIENT_FRAME_MESSAGES + 50;
    for (int i = 0; i < records; i++) hn->send("", "Q", "", 1);
    hn->send("", "after", "", 1);
    ASSERT_TRUE(deliver(static_cast<size_t>(records) + 1));
    game_client_loop(*client.game);
    EXPECT_EQ(net->unread(), 51u);
    EXPECT_EQ(client.mods->count("net:after"), 0);
    game_client_loop(*client.game);
    EXPECT_EQ(client.mods->count("net:after"), 1);

    // Resets and mod events: one reset and a few events a frame, in order.
    for (int i = 0; i < 3; i++) hn->send("", "R", "", 1);
    for (int i = 0; i < 40; i++) hn->send("", "zz", std::to_string(i), 1);
    ASSERT_TRUE(deliver(43));
    std::vector<int> resets, events;
    for (int frame = 0; frame < 10 && net->unread(); frame++) {
        int before = client.mods->count("net:zz");
        testing::internal::CaptureStdout();
        game_client_loop(*client.game);
        std::string log = testing::internal::GetCapturedStdout();
        int r = 0;
        for (size_t at = 0; (at = log.find("_zentar_client_handle_reset", at)) != std::string::npos; at++) r++;
        resets.push_back(r);
        events.push_back(client.mods->count("net:zz") - before);
    }
    EXPECT_EQ(resets, (std::vector<int>{1, 1, 1, 0, 0}));
    EXPECT_EQ(events, (std::vector<int>{0, 0, 16, 16, 8}));

    // Lines about the host's messages: a few within a second, then a count.
    clock_advance_ms(1000);
    for (int i = 0; i < 200; i++) hn->send("", "X", "stars 0 0 100 100 0 0 100 100", 1);
    ASSERT_TRUE(deliver(200));
    testing::internal::CaptureStdout();
    game_client_loop(*client.game);
    clock_advance_ms(1000);
    hn->send("", "X", "stars 0 0 100 100 0 0 100 100", 1);
    ASSERT_TRUE(deliver(1));
    game_client_loop(*client.game);
    std::string log = testing::internal::GetCapturedStdout();
    int lines = 0;
    for (size_t at = 0; (at = log.find("] r: stars", at)) != std::string::npos; at++) lines++;
    EXPECT_EQ(lines, 21) << "twenty a second, then the first of the next";
    EXPECT_NE(log.find("net: 180 more lines about the host's messages were left out"), std::string::npos)
        << log.substr(0, 3000);

    // What the game has not handled yet is bounded: the rest waits in ENet.
    static_cast<NetClient*>(net)->max_inbox = 100;
    for (int i = 0; i < 300; i++) hn->send("", "Q", "", 1);
    EXPECT_FALSE(deliver(101));
    EXPECT_EQ(net->unread(), 100u);
    int frames = 0;
    while (net->unread() && frames < 100) {
        game_client_loop(*client.game);
        deliver(100);
        frames++;
    }
    EXPECT_EQ(frames, 3) << "every message arrives, a hundred a frame";
}
