// menus: registration of the menu screens, the menu background, the paint
// and loop the screens share, and the small helpers they use.
#include "screens/menus.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "shell/game_parts.h"
#include "shell/game_view.h"
#include "shell/game_video.h"
#include "shell/game_audio.h"
#include "net/net.h"
#include "screens/menus_login.h"
#include "screens/menus_main.h"
#include "screens/menus_misc.h"
#include "screens/menus_news.h"
#include "screens/menus_settings.h"
#include "world/preboard.h"
#include "ruvezor/util/qel_gfx.h"
#include "ruvezor/util/qel_log.h"
#include "world/zentar.h"
#include "render/zentar_bkgr.h"

// ---- registration ----------------------------------------------------------------

void menus_init(GameParts& game) {
    // Each screen object is built with the address of game and registered under its state name, so
    // game must stay alive as long as the registered screens can run.
    GameView::register_state("menus_preboard", new MenusPreboard(&game));
    GameView::register_state("menus_main", new MenusMain(&game));
    GameView::register_state("menus_splash", new MenusSplash(&game));
    GameView::register_state("menus_login", new MenusLogin(&game));
    GameView::register_state("menus_create", new MenusCreate(&game));
    GameView::register_state("menus_play", new MenusPlay(&game));
    GameView::register_state("menus_stats", new MenusStats(&game));
    GameView::register_state("menus_clans", new MenusClans(&game));
    GameView::register_state("menus_store", new MenusStore(&game));
    GameView::register_state("menus_settings", new MenusSettings(&game));
    GameView::register_state("menus_settings_account", new MenusSettingsAccount(&game));
    GameView::register_state("menus_settings_audio", new MenusSettingsAudio(&game));
    GameView::register_state("menus_settings_video", new MenusSettingsVideo(&game));
    GameView::register_state("menus_settings_controls", new MenusSettingsControls(&game));
    GameView::register_state("menus_settings_options", new MenusSettingsOptions(&game));
    GameView::register_state("menus_settings_extreme", new MenusSettingsExtreme(&game));
    GameView::register_state("menus_settings_popup", new MenusSettingsPopup(&game));
    GameView::register_state("menus_news", new MenusNews(&game));
    GameView::register_state("menus_error", new MenusError(&game));
    GameView::register_state("menus_mods", new MenusMods(&game));
    GameView::register_state("menus_lite", new MenusLite(&game));
    GameView::register_state("menus_first", new MenusFirst(&game));
    GameView::register_state("menus_about", new MenusAbout(&game));
}

// ---- background -------------------------------------------------------------------

MenusBG::MenusBG(GameParts* g) : game(g) {
    // The background's declared size is taken from the screen size once, at construction; it is
    // not refreshed here if the screen size changes later.
    style.declared().width = (float)game_get_sw();
    style.declared().height = (float)game_get_sh();
}

void MenusBG::paint() {
    // With no game attached, paint draws nothing.
    if (game) menus_paint_bkgr(*game);
}

// The menus always show the same star field, whatever a mod set for its match;
// the mod's own values are put back afterwards.
void menus_paint_bkgr(GameParts& game) {
    Zentar& world = game.world;
    // The seed, star count and source are saved before they are overwritten. The source is a fixed
    // char array inside world, so it is copied by value; a pointer to it would only see the
    // cleared bytes after the memset.
    int32_t seed = world.seed_time;
    int32_t stars = world.bkgr_stars;
    char src[sizeof(world.bkgr_src)];
    memcpy(src, world.bkgr_src, sizeof(src));

    // These fixed values are what bkgr_paint reads while the menus are shown, so every menu screen
    // draws the same field whatever the world held before.
    world.seed_time = 0;
    world.bkgr_stars = 2;
    memset(world.bkgr_src, 0, sizeof(world.bkgr_src));
    bkgr_paint(world);

    // The saved values go back in after the paint, so the world's own background is unchanged when
    // play resumes.
    world.seed_time = seed;
    world.bkgr_stars = stars;
    memcpy(world.bkgr_src, src, sizeof(src));
}

// ---- common paint and loop --------------------------------------------------------------

void menus_paint_common(Container& root) {
    // Every frame resets the drawing size to the current screen, clears, switches to orthographic
    // projection and only then lays out and paints the widgets.
    gfx_set_size(game_get_sw(), game_get_sh());
    gfx_clear();
    gfx_ortho();
    menus_paint_root(root);
}

// The root is sized to the bounding box of its children, measured from the origin. Each child's
// style and layout run first so that x, y, w and h are current. For example, children spanning x
// 10 to 110.6 and 50 to 90 give right = trunc(110.6) = 110, then trunc(max(110, 90)) = 110.
// Because both running maxima start at 0, the root is never smaller than 0 by 0.
void menus_paint_root(Container& root) {
    float right = 0, bottom = 0;
    for (Widget* c : root.children) {
        c->style.loop();
        c->_resize();
        right = std::trunc(std::max(right, c->x + c->w));
        bottom = std::trunc(std::max(bottom, c->y + c->h));
    }
    root.w = right;
    root.h = bottom;
    // The qualified call runs Container's own paint directly and skips any override in a subclass
    // of root.
    root.Container::paint();
}

void menus_loop_common(Container& root) {
    // After a rebuild nothing has the focus: give it to the first focusable widget.
    if (!root.parent && !root.focused) root._find_focus();
    for (Widget* c : root.children) c->loop();
}

// ---- helpers ----------------------------------------------------------------------

Container* menus_scrollbox(Widget* content, int w, int h) {
    // A width or height below 1 counts back from the screen size. On an 800-pixel-wide screen, w =
    // -20 gives 780 and w = 0 gives the full 800.
    if (w < 1) w += game_get_sw();
    if (h < 1) h += game_get_sh();

    if (!content) content = new Widget();  // an empty area rather than a null child
    Box* inner = new Box(content);
    // The content is laid out before it is wrapped, so the inner box's layout can measure its real
    // height.
    content->style.loop();
    content->resize();
    StyleBlock& d = inner->style.declared();
    // The inner box is 11 pixels narrower than the requested width, so w = 400 gives 389. Padding
    // entries 0 and 2 are set to 5 and the other two to 0.
    d.width = (float)(w - 11);
    d.padding[0] = 5, d.padding[1] = 0, d.padding[2] = 5, d.padding[3] = 0;
    inner->style.loop();
    inner->_resize();

    Box* outer;
    // If the whole laid-out inner height oh fits in h, a plain box is used. Otherwise the inner
    // box goes into a scroll box of the narrower width and height h, whose drag, momentum and
    // offsets start at zero and which can take the focus.
    if ((float)h >= inner->oh) {
        outer = new Box(inner);
    } else {
        ScrollBox* scroll = new ScrollBox();
        scroll->add(inner, 0, 0);
        scroll->style.declared().width = (float)(w - 11);
        scroll->style.declared().height = (float)h;
        scroll->drag = 0, scroll->momentum = 0, scroll->drag_ok = 0;
        scroll->sx = scroll->sy = 0;
        scroll->focusable = 1;
        outer = new Box(new ScrollBox2(scroll));
    }
    // Whichever branch ran, the returned box has exactly the requested w by h.
    outer->style.declared().width = (float)w;
    outer->style.declared().height = (float)h;
    return outer;
}

bool menus_in_popup(GameParts& game) {
    // The result is true when any of these state names is anywhere in the view's stack, not only
    // on top. The order of the list does not matter, since the loop returns at the first match.
    static const char* const ingame[] = {"states_tabs",  "states_dialog", "states_scene",  "states_lobby",
                                         "states_pause", "states_menu",   "states_overlay"};
    for (const char* name : ingame)
        if (game.view.in_stack(name)) return true;
    return false;
}

// Unlike menus_in_popup, this checks only the current state.
bool menus_in_tabs(GameParts& game) { return strcmp(game.view.cur, "states_tabs") == 0; }

// The result is true only when the preboard value is 1 and there is no client network object.
bool menus_do_account(GameParts& game) { return preboard_get() == 1 && game.client_net == nullptr; }

void _sfx_play(const char* name) {
    GameParts* game = game_parts();
    // With no game, or in a headless game, no sound is played.
    if (!game || game->headless) return;
    char buf[256];
    // The requested name gets an "sfx-" prefix, and a null name becomes just "sfx-". The 256-byte
    // buffer holds the 4-character prefix and the terminating NUL, so names longer than 251
    // characters are cut off.
    snprintf(buf, sizeof(buf), "sfx-%s", name ? name : "");
    game->audio.play_sound(buf);
}

std::string menus_html_escape(std::string text) {
    // "&" must be replaced first. Otherwise the "&" inside the entities added afterwards would be
    // escaped again, and "<" would become "&amp;lt;".
    text = str_replace(text, "&", "&amp;");
    text = str_replace(text, "<", "&lt;");
    text = str_replace(text, ">", "&gt;");
    text = str_replace(text, "\"", "&quot;");
    // Newlines are replaced last because "<br/>" contains "<" and ">", which the earlier steps
    // would turn into "&lt;br/&gt;".
    return str_replace(text, "\n", "<br/>");
}

// ---- auto-names ---------------------------------------------------------------------

static const char* const NAMEGEN_ADJ[] = {
    "Absurd", "Acid", "Amused", "Angry", "Bad", "Baggy", "Bent", "Big", "Bitter", "Black", "Blond", "Blue",
    "Blurry", "Bouncy", "Brave", "Brawny", "Breezy", "Bright", "Brown", "Bumpy", "Burly", "Burnt", "Calm",
    "Cheap", "Chilly", "Chubby", "Chunky", "Classy", "Clever", "Cloudy", "Cold", "Cool", "Copper", "Cozy",
    "Cranky", "Crazy", "Crusty", "Curly", "Dapper", "Dark", "Dirty", "Dizzy", "Dry", "Dusty", "Eager",
    "Elite", "Empty", "Exotic", "Faded", "Fancy", "Fast", "Fat", "Feisty", "Fierce", "Filthy", "Flashy",
    "Flat", "Floppy", "Fluffy", "Flying", "Foamy", "Free", "Fresh", "Funny", "Furry", "Fuzzy", "Gabby",
    "Gaudy", "Gentle", "Giant", "Giddy", "Global", "Glossy", "Golden", "Goofy", "Grand", "Gray", "Greasy",
    "Great", "Greedy", "Green", "Groggy", "Groovy", "Grumpy", "Hairy", "Handy", "Happy", "Hardy", "Hazy",
    "Heavy", "Hollow", "Hot", "Huge", "Hungry", "Iced", "Itchy", "Jagged", "Jazzy", "Jolly", "Juicy",
    "Jumpy", "Keen", "Large", "Late", "Lavish", "Lazy", "Lean", "Lethal", "Level", "Light", "Liquid",
    "Little", "Lively", "Lonely", "Loud", "Lucky", "Macho", "Magic", "Marble", "Mashed", "Mellow", "Melted",
    "Messy", "Mighty", "Misty", "Modern", "Moldy", "Mushy", "Nifty", "Nimble", "Noisy", "Nosy", "Nutty",
    "Orange", "Oval", "Paper", "Pink", "Plucky", "Pokey", "Proud", "Puffy", "Purple", "Quick", "Quiet",
    "Quirky", "Racing", "Ragged", "Rapid", "Red", "Rigid", "Ripe", "Ritzy", "Rocky", "Round", "Royal",
    "Sable", "Sad", "Saggy", "Salty", "Sandy", "Sappy", "Sassy", "Saucy", "Scary", "Secret", "Shaggy",
    "Shiny", "Short", "Shy", "Silent", "Silky", "Silly", "Silver", "Skinny", "Sleepy", "Slick", "Slim",
    "Slimy", "Sloppy", "Small", "Smart", "Smoky", "Smooth", "Snappy", "Sneaky", "Soggy", "Sour", "Sparky",
    "Speedy", "Spicy", "Spiffy", "Spooky", "Square", "Sticky", "Stinky", "Stormy", "Sweet", "Swift",
    "Tacky", "Tall", "Tangy", "Tart", "Thin", "Tidy", "Tight", "Tiny", "Toxic", "Tricky", "Umber",
    "Violet", "Wacky", "Warm", "Watery", "Wax", "White", "Wicked", "Wiggly", "Wild", "Windy", "Wiry",
    "Wise", "Witty", "Yellow", "Zany", "Zesty", "Zinc", "Zippy", nullptr};

// Both lists end with nullptr, which is how _namegen_count finds their length.
static const char* const NAMEGEN_NOUN[] = {
    "Ace", "Ant", "Apple", "Aurora", "Basket", "Bean", "Bear", "Beast", "Beef", "Beet", "Beetle", "Beluga",
    "Bike", "Bingo", "Bird", "Blade", "Blur", "Boat", "Bolt", "Boot", "Bottle", "Box", "Bread", "Brush",
    "Bubble", "Bucket", "Butter", "Button", "Cactus", "Cap", "Car", "Carrot", "Celery", "Chain", "Chalk",
    "Cheese", "Chief", "Chimp", "Churn", "Claw", "Clock", "Cloud", "Clove", "Clover", "Clown", "Cobweb",
    "Cocoa", "Coffee", "Comb", "Cookie", "Cork", "Crayon", "Crow", "Crush", "Deer", "Door", "Dragon",
    "Drain", "Drum", "Duck", "Dust", "Eagle", "Edge", "Elbow", "Engine", "Ermine", "Fang", "Faucet", "Fire",
    "Fish", "Flag", "Flame", "Flower", "Flute", "Fork", "Fox", "Frog", "Fruit", "Galaxy", "Ghost", "Glass",
    "Glider", "Goblin", "Goose", "Gopher", "Grape", "Grass", "Grill", "Guitar", "Ham", "Hammer", "Hand",
    "Hat", "Hawk", "Hoax", "Hopper", "Horse", "Icicle", "Insect", "Island", "Jam", "Jeans", "Jelly", "Joke",
    "Juice", "Kazoo", "Kettle", "Kiwi", "Leaf", "Lemon", "Mango", "Maple", "Mask", "Metal", "Mist", "Mit",
    "Mitten", "Money", "Monkey", "Moon", "Moose", "Mouse", "Music", "Ogre", "Orbit", "Orca", "Owl",
    "Oyster", "Paint", "Pants", "Patch", "Peach", "Pear", "Pilot", "Pine", "Pizza", "Plane", "Pocket",
    "Pony", "Possum", "Potato", "Rain", "Rake", "Ram", "Raptor", "Raven", "Ray", "Rebel", "Regret",
    "Ribbon", "Rice", "Riddle", "Robin", "Sand", "Sauce", "Scarf", "Seal", "Shade", "Sheet", "Shirt",
    "Shoe", "Shovel", "Skunk", "Sleet", "Snail", "Snake", "Soap", "Sock", "Soda", "Sofa", "Song", "Sound",
    "Soup", "Spade", "Spark", "Sponge", "Spoon", "Spot", "Spruce", "Squash", "Squid", "Star", "Stone",
    "Strike", "String", "Table", "Tail", "Talon", "Tank", "Tapir", "Tater", "Tea", "Temper", "Thief",
    "Tiger", "Toad", "Toast", "Tooth", "Train", "Tramp", "Trout", "Truck", "Tuba", "Turkey", "Turnip",
    "Vest", "Violin", "Walrus", "Wasp", "Water", "Wave", "Weasel", "Whale", "Wheel", "Wind", "Wing", "Wolf",
    "Wren", "Yak", "Yam", "Zebra", nullptr};

// These pin the list lengths at 227 adjectives and 221 nouns, each plus its terminator. Adding or
// removing a word breaks the build until the matching count here is changed.
static_assert(sizeof(NAMEGEN_ADJ) / sizeof(NAMEGEN_ADJ[0]) == 227 + 1);
static_assert(sizeof(NAMEGEN_NOUN) / sizeof(NAMEGEN_NOUN[0]) == 221 + 1);

static int _namegen_count(const char* const* list) {
    // This scans to the nullptr terminator and runs on every call to next.
    int n = 0;
    while (list[n]) n++;
    return n;
}

NameGen::NameGen() {
    // Each start draws its own seed: C rand() is the mods' (a menu mod seeds
    // it with a constant), so every new player would be offered one name.
    uint64_t seed = 0;
    // GRND_NONBLOCK makes the call fail instead of wait when the system has no entropy ready. A
    // failure or a short read both fall through to the clock-based seed.
    if (getrandom(&seed, sizeof(seed), GRND_NONBLOCK) != (ssize_t)sizeof(seed)) {
        qel_log("namegen: no random seed from the system (%s); using the clocks\n", strerror(errno));
        timespec a{}, b{};
        clock_gettime(CLOCK_REALTIME, &a);
        clock_gettime(CLOCK_MONOTONIC, &b);
        // The fallback mixes the wall-clock seconds shifted into the high 32 bits, its
        // nanoseconds, the monotonic nanoseconds shifted by 20 and the process id, so two starts
        // in the same second still differ.
        seed = ((uint64_t)a.tv_sec << 32) ^ (uint64_t)a.tv_nsec ^ ((uint64_t)b.tv_nsec << 20) ^ (uint64_t)getpid();
    }
    rng.seed(seed);
}

std::string NameGen::next() {
    int na = _namegen_count(NAMEGEN_ADJ), nn = _namegen_count(NAMEGEN_NOUN);
    // Three draws, in this order: adjective, noun, number.
    std::string name = NAMEGEN_ADJ[rng() % na];
    name += NAMEGEN_NOUN[rng() % nn];
    char num[16];
    // The remainder 0 to 899 plus 100 gives 100 to 999, so "%3d" always prints exactly three
    // digits. A draw of 5 yields 105, which produces a name shaped like "AngryBear~105".
    snprintf(num, sizeof(num), "%3d", (int)(rng() % 900) + 100);
    return name + "~" + num;
}

std::string namegen() {
    // The generator is built and seeded on the first call only, and later calls continue the same
    // sequence.
    static NameGen gen;  // seeded once a start
    return gen.next();
}
