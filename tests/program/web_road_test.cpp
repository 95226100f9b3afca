// The online road of the real game from a fresh installation: the policy
// gate, Quick Play, the login answer, the news, the galaxy map of a real
// headless galaxy host, a match on a real headless match host where a fleet
// is sent and adopted, a match host that dies under the player, the
// Zencoin store and a web purchase whose receipt a later login confirms.
// The web API is the tests' fake server, reached through the "-web" option;
// it hands out a long account id, and the join token of the galaxy host,
// which takes only players with the token the web server gave them. Then
// named and auto-name accounts with ids of 15, 36 and 70 characters each
// log in and play on a match host that asks for its join token.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "net/net.h"  // net_uid
#include "ruvezor/util/qel_web.h"
#include "world/zentar.h"
#include "z2_fake_web.h"
#include "z2_player.h"
#include "z2_test_util.h"

namespace {

using z2test::FakeWeb;
using z2test::field;
using z2test::HostRun;
using z2test::Player;
using z2test::ProgramRun;

bool said(ProgramRun& host, const std::string& line) { return host.out().find(line) != std::string::npos; }

// A host mod that hosts with a join key: every z2_net_host call of `mod`
// passes it.
std::string keyed(const std::string& key, const std::string& mod) {
    return "local net_host = z2_net_host\n"
           "function z2_net_host(port) return net_host(port, '" + key + "') end\n" + mod;
}

TEST(WebRoad, FromAFreshInstallationToAMatchAndAPurchase) {
    HostRun match("z2host", "mod_server.lua");
    ASSERT_TRUE(match.hosting()) << match.out();
    const std::string galaxy_key = "galaxy-join-key|7";
    HostRun galaxy("z2host", "keyed_galaxy.lua", {"-match", "127.0.0.1:" + std::to_string(match.port)},
                   keyed(galaxy_key, z2test::slurp(std::string(Z2_DATA_DIR) + "/mod_galaxy.lua")));
    ASSERT_TRUE(galaxy.hosting()) << galaxy.out();

    FakeWeb web;
    web.account.server = "127.0.0.1:" + std::to_string(galaxy.port);
    web.account.host_key = galaxy_key;
    web.account.html = "<h2>News</h2><tr><td><p>The galaxy is open.</p><tr><td><input type='button' "
                       "onclick='state:menus_play' value='Play now' />";
    web.account.docs = {{"galaxy.txt", "Five stars, one host."}};

    Player p({"-web", web.address()});
    Game& game = p.game();
    const std::string uid = web.account.uid;
    ASSERT_GT(uid.size(), 15u);

    // The policy gate shows the server's policy; both boxes ticked, Continue.
    ASSERT_TRUE(p.pass_gate()) << p.screen() << "\n" << p.texts();
    EXPECT_EQ(web.asked(), std::vector<std::string>{"/z2/preboard.php"});

    // Settings open on the account page: Quick Play with a generated name.
    ASSERT_TRUE(p.click("menus_settings"));
    ASSERT_TRUE(p.until([&] { return p.on("menus_login"); }));
    // The page says which server it talks to when it is not the usual one.
    EXPECT_NE(p.texts().find("Account server: " + web.address()), std::string::npos) << p.texts();
    std::string qname = field(game.settings.qname, sizeof(game.settings.qname));
    ASSERT_FALSE(qname.empty());
    ASSERT_TRUE(p.click("qlogin"));
    ASSERT_TRUE(p.until([&] { return p.on("menus_news"); })) << p.screen();

    // The login went out under the auto-name; its answer is the account.
    ASSERT_EQ(web.asked(), (std::vector<std::string>{"/z2/preboard.php", "login"}));
    std::string login = web.requests()[1].raw;
    std::string udid = field(game.settings.udid, sizeof(game.settings.udid));
    EXPECT_NE(login.find("&_lid=q%3a" + udid + "&_name=" + WebRequest::urlencode(qname) + "&_token=" +
                         md5_digest(udid + "|" + qname) + "&"),
              std::string::npos)
        << login;
    Settings& s = game.settings;
    EXPECT_EQ(field(s.uid, 64), uid);
    EXPECT_EQ(field(s.display_name, 64), "Guest 1001");
    EXPECT_EQ(field(s.qname, 64), "Guest 1001");
    const std::string key = md5_digest(uid + "|" + udid);
    EXPECT_EQ(field(s.session_key, 64), key);
    EXPECT_EQ(s.logged_in, 1);
    EXPECT_EQ(std::string(game.server), web.account.server);
    const std::string token = web.token_given();
    ASSERT_EQ(token.size(), 15u);
    EXPECT_EQ(std::string(game.token), token);
    EXPECT_NE(p.out().find("login-server: " + web.account.server + "\n"), std::string::npos);
    // The synced document and the record of what sync manages.
    EXPECT_EQ(p.doc("galaxy.txt"), "Five stars, one host.");
    EXPECT_EQ(p.doc("sync.dat"), "{\"galaxy.txt\":1}");
    EXPECT_NE(p.texts().find("The galaxy is open."), std::string::npos) << p.texts();

    // The news link starts online play, which joins the galaxy host named by
    // the login and shows its map.
    ASSERT_TRUE(p.click("state:menus_play"));
    ASSERT_TRUE(p.until([&] { return said(galaxy, "$ join: Guest 1001"); })) << galaxy.out();
    ASSERT_TRUE(p.until([&] { return p.on("states_scene"); })) << p.screen();
    ModsAPI* api = mods_api_of(game);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->param_get("host").__str__(), "127.0.0.1");
    EXPECT_EQ(api->param_get("port").__str__(), std::to_string(galaxy.port));
    EXPECT_EQ(api->param_get("token").__str__(), token);
    auto item = [&](const std::function<bool(const Item&)>& pick) {
        for (int i = 1; i < ZT_ITEMS; i++)
            if (game.world.items[i].in_use && pick(game.world.items[i])) return i;
        return 0;
    };
    auto star = [&](const char* name) {
        return item([&](const Item& it) { return it.has_planet && strcmp(it.label_text, name) == 0; });
    };
    ASSERT_TRUE(p.until([&] { return star("Brisa") != 0; }));

    // A web purchase from the paused map: the waiting screen, and the store
    // page opened in the browser for this account.
    p.key(SDLK_ESCAPE);
    ASSERT_TRUE(p.until([&] { return p.on("states_dialog"); })) << p.screen();
    ASSERT_TRUE(p.click("iap")) << p.texts();
    ASSERT_TRUE(p.until([&] { return p.on("menus_webiap"); })) << p.screen();
    EXPECT_NE(p.texts().find("opened your web browser"), std::string::npos) << p.texts();
    std::string page = "/z2/store.php?&uid=" + uid + "&token=" + key;
    std::string opened;
    ASSERT_TRUE(p.until([&] { return !(opened = z2test::slurp(p.root + "/home/opened.txt")).empty(); }));
    EXPECT_EQ(opened, "http://" + web.address() + page + "\n");
    // The log, which only the player may read, names the page without the
    // session key in it.
    struct stat st{};
    ASSERT_EQ(stat((p.docdir() + "/ruvezor.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string log = p.doc("ruvezor.log");
    EXPECT_NE(log.find("/z2/store.php?&uid=" + uid + "&token=***"), std::string::npos);
    EXPECT_EQ(log.find(key), std::string::npos);
    // The browser buys there.
    WebHandle* browser = qel_web_create("127.0.0.1", web.port, page.c_str(), "", 0, 5);
    while (!qel_web_poll(browser)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(qel_web_get_status(browser), 200);
    qel_web_destroy(browser);
    ASSERT_TRUE(p.click("continue"));
    ASSERT_TRUE(p.until([&] { return p.on("states_dialog"); })) << p.screen();
    ASSERT_TRUE(p.click("map:resume"));
    ASSERT_TRUE(p.until([&] { return p.on("states_scene"); })) << p.screen();

    // A star tapped on the turning map offers a match there.
    auto tap_item = [&](int n) {
        p.settle();
        const Item& it = game.world.items[n];
        float x, y;
        p.on_screen(it.position_x + (it.image_w / 2 - it.image_cx) * it.image_scale,
                    it.position_y + (it.image_h / 2 - it.image_cy) * it.image_scale, x, y);
        p.tap(x, y);
    };
    tap_item(star("Brisa"));
    int play = 0;
    ASSERT_TRUE(p.until([&] {
        return (play = item([](const Item& it) { return it.has_button && strcmp(it.button_name, "play/2") == 0; }));
    })) << galaxy.out();
    tap_item(play);
    ASSERT_TRUE(p.until([&] { return said(galaxy, "$ play: Guest 1001 at Brisa"); })) << galaxy.out();
    ASSERT_TRUE(p.until([&] { return said(match, "$ join: Guest 1001 gets planet"); })) << match.out();
    ASSERT_TRUE(p.until([&] { return p.on("states_play"); })) << p.screen();

    // A fleet dragged from our planet to a weaker one: the host's fleet takes
    // the place of the prediction. (Where it lands is the bots' business too:
    // they may take the planet first.)
    int me = 0, mine = 0;
    ASSERT_TRUE(p.until([&] {
        // The match knows the account by the 15 characters its records hold.
        me = item([&](const Item& it) { return it.has_user && field(it.user_uid, 16) == net_uid(uid); });
        mine = me ? item([&](const Item& it) { return it.has_planet && it.owner_n == me; }) : 0;
        return mine != 0;
    })) << match.out();
    const Item& home = game.world.items[mine];
    int target = 0;
    float near = INFINITY;
    for (int i = 1; i < ZT_ITEMS; i++) {
        const Item& it = game.world.items[i];
        if (!it.in_use || !it.has_planet || it.owner_n == me || it.ships_value >= home.ships_value / 2) continue;
        float d = std::hypot(it.position_x - home.position_x, it.position_y - home.position_y);
        if (d < near) target = i, near = d;
    }
    ASSERT_NE(target, 0) << "no planet to take";
    p.key(SDLK_0);  // send every ship
    p.settle();
    float x0, y0, x1, y1;
    p.on_screen(home.position_x, home.position_y, x0, y0);
    p.on_screen(game.world.items[target].position_x, game.world.items[target].position_y, x1, y1);
    p.press(x0, y0);
    p.frame();
    for (int i = 1; i <= 5; i++) {
        p.move(x0 + (x1 - x0) * i / 5, y0 + (y1 - y0) * i / 5);
        p.frame();
    }
    p.release(x1, y1);
    ASSERT_TRUE(p.until([&] {
        return item([&](const Item& it) {
            return it.has_fleet && it.owner_n == me && it.sync_temp_id && it.sync_index;
        }) != 0;
    })) << match.out();

    // The Zencoin store (no screen of this edition asks for it; the game
    // does what a caller would): the products the server marks ready, and
    // buying one waits for the platform store, which this edition lacks.
    game.web_store();
    ASSERT_TRUE(p.until([&] { return p.on("ext_store_view"); })) << p.screen();
    EXPECT_EQ(web.asked().back(), "store");
    EXPECT_NE(p.widget("zc1000"), nullptr);
    EXPECT_NE(p.widget("zc5000"), nullptr);
    EXPECT_EQ(p.widget("zc9000"), nullptr) << "not ready";
    ASSERT_TRUE(p.click("zc1000"));
    EXPECT_TRUE(p.until([&] { return p.texts().find("One moment ...") != std::string::npos; })) << p.texts();
    EXPECT_EQ(p.widget("zc1000"), nullptr);
    ASSERT_TRUE(p.click("cancel"));
    ASSERT_TRUE(p.until([&] { return p.on("states_play"); })) << p.screen();


    // Leaving the match goes back to the galaxy; leaving that ends online play.
    p.key(SDLK_ESCAPE);
    ASSERT_TRUE(p.until([&] { return p.on("states_pause"); })) << p.screen();
    // The pause shows the match host's page, not an empty screen.
    EXPECT_TRUE(p.until([&] { return p.widget("resume") && p.widget("leave"); })) << p.texts();
    ASSERT_TRUE(p.click("quit")) << p.texts();
    ASSERT_TRUE(p.until([&] { return p.on("states_scene"); })) << p.screen();
    EXPECT_TRUE(p.until([&] { return z2test::count_of(galaxy.out(), "$ join: Guest 1001") == 2; })) << galaxy.out();

    // The match host dies under the player: the match stops, the player is
    // told and goes back to the galaxy.
    ASSERT_TRUE(p.until([&] { return star("Brisa") != 0; }));
    tap_item(star("Brisa"));
    ASSERT_TRUE(p.until([&] {
        return (play = item([](const Item& it) { return it.has_button && strcmp(it.button_name, "play/2") == 0; }));
    }));
    tap_item(play);
    ASSERT_TRUE(p.until([&] { return said(match, "$ rejoin: Guest 1001"); })) << match.out();
    ASSERT_TRUE(p.until([&] { return p.on("states_play"); })) << p.screen();
    kill(match.pid, SIGKILL);
    ASSERT_TRUE(p.until([&] { return p.on("states_menu") && p.widget("leave"); }, 60000)) << p.screen();
    EXPECT_NE(p.texts().find("Lost the connection to the host."), std::string::npos) << p.texts();
    EXPECT_NE(p.texts().find("Back to the galaxy"), std::string::npos) << p.texts();
    EXPECT_NE(p.out().find("net: nothing heard from 127.0.0.1:" + std::to_string(match.port) + " for "),
              std::string::npos);
    ASSERT_TRUE(p.click("leave"));
    ASSERT_TRUE(p.until([&] { return p.on("states_scene") && star("Brisa") != 0; })) << p.screen();
    EXPECT_EQ(z2test::count_of(galaxy.out(), "$ join: Guest 1001"), 3) << galaxy.out();
    p.key(SDLK_ESCAPE);
    ASSERT_TRUE(p.until([&] { return p.on("states_dialog"); })) << p.screen();
    ASSERT_TRUE(p.click("map:leave"));
    ASSERT_TRUE(p.until([&] { return said(galaxy, "$ leave: Guest 1001"); })) << galaxy.out();
    ASSERT_TRUE(p.until([&] { return p.on("menus_main"); })) << p.screen();

    // The next login brings the server's verdict on the web purchase, which
    // is kept with the receipts.
    EXPECT_FALSE(p.has_doc("valid.dat"));
    ASSERT_TRUE(p.click("menus_settings"));
    ASSERT_TRUE(p.until([&] { return p.on("menus_login"); }));
    ASSERT_TRUE(p.click("qlogin"));
    ASSERT_TRUE(p.until([&] { return p.on("menus_news"); })) << p.screen();
    EXPECT_EQ(p.doc("valid.dat"), "{\"web:" + uid + "\":1}");
    EXPECT_EQ(web.requests().back().action, "login");
    EXPECT_NE(web.requests().back().body.find("&rdata=" + WebRequest::urlencode("{\"receipts\":{},\"valid\":{}}")),
              std::string::npos);

    // Quitting keeps the account in the settings files.
    Settings saved = p.saved_settings();
    EXPECT_EQ(field(saved.uid, 64), uid);
    EXPECT_EQ(field(saved.qname, 64), "Guest 1001");
    EXPECT_EQ(field(saved.udid, 64), udid);
    EXPECT_EQ(field(saved.session_key, 64), key);
    EXPECT_EQ(field(saved.web_server, 64), "") << "-web is for this run only";
    EXPECT_EQ(p.doc("galaxy.txt"), "Five stars, one host.");
}

// A match host that asks for its join key takes every account the web server
// hands a token for: named and auto-name, with an id the packets carry whole
// (15 characters) and ids of 36 and 70. The server makes the token from the
// first 15 characters of the id and the name, and from the 63 characters of
// the id the game's record keeps. Each player is admitted and plays: the
// host gives it a planet, which the player's screen knows as its own.
TEST(WebRoad, AKeyedHostTakesEveryAccountTheWebServerVouchesFor) {
    const std::string key = "match-join-key";
    // Its bots stand still: six logins in turn take what the machine lets
    // them take, and bots moving meanwhile took every planet left for the
    // last of them.
    HostRun match("z2host", "keyed_host.lua", {},
                  keyed(key, "require('mod_server')\nmod_bots.loop = function() end\n"));
    ASSERT_TRUE(match.hosting()) << match.out();

    FakeWeb web;
    web.account.server = "127.0.0.1:" + std::to_string(match.port);
    web.account.host_key = key;
    web.account.html = "<h2>News</h2><tr><td><input type='button' onclick='state:menus_play' value='Play now' />";

    Player p({"-web", web.address()});
    Game& game = p.game();
    // The gate's answer is kept for the process: the test before may have given it.
    ASSERT_TRUE(p.until([&] { return p.on("menus_preboard") || p.on("menus_main"); }));
    if (p.on("menus_preboard")) {
        ASSERT_TRUE(p.pass_gate()) << p.screen() << "\n" << p.texts();
    }
    auto item = [&](const std::function<bool(const Item&)>& pick) {
        for (int i = 1; i < ZT_ITEMS; i++)
            if (game.world.items[i].in_use && pick(game.world.items[i])) return i;
        return 0;
    };

    struct Account {
        bool named;
        std::string uid, name;
    };
    const Account accounts[] = {
        {false, "q15-characters!", "Guest 15"},
        {false, "7d3e9a20-1b4c-4f8e-a6d2-000000000036", "Guest 36"},
        {false, "q70-" + std::string(56, 'x') + "0123456789", "Guest 70"},
        {true, "n15-characters!", "Pilot 15"},
        {true, "8e4fab31-2c5d-4a9f-b7e3-000000000036", "Pilot 36"},
        // A name longer than the 15 characters the packets carry.
        {true, "n70-" + std::string(56, 'y') + "0123456789", "Pilot Longername"},
    };
    for (const Account& a : accounts) {
        SCOPED_TRACE(a.uid);
        ASSERT_TRUE(a.uid.size() == 15 || a.uid.size() == 36 || a.uid.size() == 70) << a.uid.size();
        web.account.uid = a.uid;
        web.account.name = a.name;
        ASSERT_TRUE(p.click("menus_settings"));
        ASSERT_TRUE(p.until([&] { return p.on("menus_login"); }));
        if (a.named) {
            ASSERT_TRUE(p.until([&] { return p.widget("name") && p.widget("passwd"); }));
            p.widget("name")->set_value(var("pilot"));
            p.widget("passwd")->set_value(var("secret"));
            ASSERT_TRUE(p.until([&] { return field(game.settings.web_passwd, 64).size() == 32; }));
        }
        ASSERT_TRUE(p.click(a.named ? "login" : "qlogin")) << p.texts();
        ASSERT_TRUE(p.until([&] { return p.on("menus_news"); })) << p.screen();
        EXPECT_EQ(field(game.settings.uid, 64), a.uid.substr(0, 63));
        EXPECT_EQ(web.requests().back().query.find("&_passwd=&") == std::string::npos, a.named);

        ASSERT_TRUE(p.click("state:menus_play"));
        const std::string uid = a.uid.substr(0, 15), name = a.name.substr(0, 15);
        ASSERT_TRUE(p.until([&] { return said(match, "$ join: " + name + " gets planet"); })) << match.out();
        int me = 0, mine = 0;
        ASSERT_TRUE(p.until([&] {
            me = item([&](const Item& it) { return it.has_user && field(it.user_uid, 16) == uid; });
            mine = me ? item([&](const Item& it) { return it.has_planet && it.owner_n == me; }) : 0;
            return p.on("states_play") && mine != 0;
        })) << match.out();
        ModsAPI* api = mods_api_of(game);
        ASSERT_NE(api, nullptr);
        EXPECT_EQ(api->param_get("uid").__str__(), uid);

        // Out of the match and of online play, for the next account.
        p.key(SDLK_ESCAPE);
        ASSERT_TRUE(p.until([&] { return p.on("states_pause"); })) << p.screen();
        EXPECT_TRUE(p.until([&] { return p.widget("resume") && p.widget("leave"); })) << p.texts();
        ASSERT_TRUE(p.click("quit")) << p.texts();
        ASSERT_TRUE(p.until([&] { return p.on("menus_main"); })) << p.screen();
    }
    EXPECT_FALSE(said(match, "wrong token")) << match.out();

    // A token the web server made with another key: the host drops the
    // player's packets, refuses the join when its wait ends, and the page
    // says so, not that the line was lost.
    web.account.uid = "r15-characters!";
    web.account.name = "Guest Refused";
    web.account.host_key = "another-key";
    ASSERT_TRUE(p.click("menus_settings"));
    ASSERT_TRUE(p.until([&] { return p.on("menus_login") && p.widget("login"); }));
    ASSERT_TRUE(p.click("login")) << p.texts();
    ASSERT_TRUE(p.until([&] { return p.on("menus_news"); })) << p.screen();
    ASSERT_TRUE(p.click("state:menus_play"));
    ASSERT_TRUE(p.until([&] { return p.on("states_menu") && p.widget("leave"); })) << p.screen();
    EXPECT_NE(p.texts().find("The host refused to let you join."), std::string::npos) << p.texts();
    EXPECT_TRUE(said(match, "joining as \"r15-characters!\": the connection joins only with the right one"))
        << match.out();
    EXPECT_TRUE(said(match, " packets with a wrong token were dropped)")) << match.out();
    EXPECT_FALSE(said(match, "$ join: Guest Refused")) << match.out();
}

}  // namespace
