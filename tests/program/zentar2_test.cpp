// The real zentar2 binary, started headless from a bin/ directory beside a
// data/ directory, with its own temporary HOME.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>  // a busy thread of real-time rank on one processor
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>  // setpriority: the stuck host gets a processor
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/game.h"
#include "mods/mods_api.h"
#include "mods/mods_lua.h"
#include "z2_test_util.h"

namespace {

namespace fs = std::filesystem;

const char* const kRule = "=====================================================\n";

using z2test::count_of;

// A root with bin/, data/ and home/; the program runs in bin/.
class Sandbox : public z2test::ProgramRun {
public:
    Sandbox() : ProgramRun("z2prog") {}

    void write_bin_file(const std::string& name, const std::string& text) {
        std::ofstream(root + "/bin/" + name) << text;
    }
};

std::string line_with(const std::string& text, const std::string& what) {
    size_t at = text.find(what);
    if (at == std::string::npos) return "";
    size_t begin = text.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    size_t end = text.find('\n', at);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

void expect_clean_end(const std::string& log) {
    ASSERT_GE(log.size(), 22u);
    EXPECT_EQ(log.substr(log.size() - 22), "\n[_driver_log_deinit]\n");
}

// ---- start-up ---------------------------------------------------------------

TEST(Zentar2Headless, WithoutModLogsTheErrorAndExits255) {
    Sandbox box;
    EXPECT_EQ(box.run({"-headless"}), 255);

    std::string log = box.log();
    std::string banner = std::string("[_driver_log_init]\n") + "\n" + kRule +
                         "DO NOT SHARE LOG FILES WITH ANYONE BUT THE DEVELOPERS\n" + kRule +
                         "VERSION: 1.9.6-Desktop-Linux-DAV\n" + kRule + "\n";
    EXPECT_EQ(log.substr(0, banner.size()), banner);
    std::string error = "error -mod $FNAME must be provided when running in -headless mode\n";
    ASSERT_GE(log.size(), error.size());
    EXPECT_EQ(log.substr(log.size() - error.size()), error);
    EXPECT_EQ(count_of(box.out(), error), 1);

    // No window, no settings files.
    EXPECT_EQ(log.find("SDL Runtime Version"), std::string::npos);
    EXPECT_EQ(log.find("init_video"), std::string::npos);
    EXPECT_FALSE(fs::exists(box.docdir() + "/settings-cloud.dat"));
    EXPECT_FALSE(fs::exists(box.docdir() + "/settings-local.dat"));

    // The record sizes, in this order.
    char want[8][96];
    snprintf(want[0], 96, "sizeof(game) = %ldk\n", (long)(sizeof(Game) / 1024));
    snprintf(want[1], 96, "sizeof(game.data.zentar) = %ldk\n", (long)(sizeof(Zentar) / 1024));
    snprintf(want[2], 96, "sizeof(zentar.Item) = %d b\n", (int)sizeof(Item));
    snprintf(want[3], 96, "sizeof(game.data.zentar.items) = %ldk\n", (long)(sizeof(Zentar::items) / 1024));
    snprintf(want[4], 96, "sizeof(zentar.Part) = %d b\n", (int)sizeof(Part));
    snprintf(want[5], 96, "sizeof(game.data.zentar.parts) = %ldk\n", (long)(sizeof(Zentar::parts) / 1024));
    snprintf(want[6], 96, "sizeof(PlanetStyleSphere) = %d b\n", (int)sizeof(PlanetLayer));
    snprintf(want[7], 96, "sizeof(PlanetStyleOverlay) = %d b\n", (int)sizeof(PlanetSprite));
    size_t at = 0;
    for (auto& w : want) {
        at = log.find(w, at);
        ASSERT_NE(at, std::string::npos) << w;
    }
}

// A windowed start where no display answers ends at once, saying why,
// instead of running on with a window nobody sees: that one line is all it
// prints, on standard output and standard error together, whether SDL was
// told to use X11 or left to try what it has (a console with no desktop at
// all: no DISPLAY, no Wayland, no runtime folder).
TEST(Zentar2Windowed, WithoutADisplayLogsWhyAndExits1) {
    struct Env {
        const char* name;
        bool had;
        std::string was;
    };
    std::vector<Env> saved;
    for (const char* name : {"SDL_VIDEODRIVER", "XDG_RUNTIME_DIR", "WAYLAND_SOCKET"}) {
        const char* v = getenv(name);
        saved.push_back({name, v != nullptr, v ? v : ""});
        unsetenv(name);
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const char* driver : {"x11", ""}) {
        Sandbox box;
        box.stderr_too = true;
        if (*driver) setenv("SDL_VIDEODRIVER", driver, 1);  // DISPLAY is unset in the program's environment
        else unsetenv("SDL_VIDEODRIVER");
        int status = box.run({});
        const std::string out = box.out();
        EXPECT_EQ(status, 1) << out;
        const std::string why =
            *driver ? "video did not start: " : "no display answered, and SDL's fallback draws nowhere;";
        EXPECT_EQ(count_of(out, "error no window can be shown (" + why), 1) << out;
        EXPECT_EQ(count_of(out, "\n"), 1) << driver << ": " << out;
        EXPECT_NE(out.find("; DISPLAY is \"\"): start the game from a desktop session"), std::string::npos) << out;
        expect_clean_end(box.log());
        EXPECT_FALSE(fs::exists(box.docdir() + "/settings-cloud.dat"));
    }
    for (const Env& e : saved) {
        if (e.had) setenv(e.name, e.was.c_str(), 1);
        else unsetenv(e.name);
    }
}

// ---- command line -----------------------------------------------------------

// A mod that prints the parameters the command line gave it, then quits.
const char* kParamsMod =
    "function init()\n"
    "  local out = {}\n"
    "  for _, k in ipairs({'crash','size','a','b','port','headless','state','version','x','mod'}) do\n"
    "    out[#out + 1] = k .. '=' .. tostring(z2_param_get(k))\n"
    "  end\n"
    "  print('params ' .. table.concat(out, ' '))\n"
    "end\n"
    "function loop(t) z2_param_set('state', 'quit') end\n"
    "function event(e) end\n";


TEST(Zentar2Headless, CommandLineBecomesModParameters) {
    Sandbox box;
    box.write_bin_file("params.lua", kParamsMod);
    EXPECT_EQ(box.run({"-headless", "-mod", "./params.lua", "-port", "2000", "-crash", "exit",
                       "-size", "5", "-a", "-b", "c", "-name", "Bob", "-x"}),
              0);
    std::string log = box.log();
    std::string params = line_with(log, "params ");
    ASSERT_FALSE(params.empty()) << log;
    EXPECT_EQ(params.rfind("[2000][", 0), 0u) << "the port tags every line";
    for (const char* p : {" crash=exit", " size=5", " a=-b", " b=c", " port=2000", " headless=1",
                          " state=menu", " version=1.9.6 "})
        EXPECT_NE(params.find(p), std::string::npos) << p << " in " << params;
    EXPECT_NE(params.find(" x=nil"), std::string::npos) << "a last option gives nothing";
    EXPECT_NE(params.find(" mod=nil"), std::string::npos) << "-mod is not a mod parameter";
    EXPECT_EQ(params.find("Bob"), std::string::npos) << "-name is not a mod parameter";
    EXPECT_EQ(count_of(log, "mods_reload: "), 1);
    expect_clean_end(log);
}

TEST(Zentar2Headless, PortThatIsNotANumberAndTrailingOption) {
    Sandbox box;
    box.write_bin_file("params.lua", kParamsMod);
    // A mistyped "-crash" is said and keeps "exit"; the last one has no value
    // and leaves it in force.
    EXPECT_EQ(box.run({"-headless", "-mod", "./params.lua", "-port", "abc", "-crash", "exit",
                       "-crash", "exti", "-crash"}),
              0);
    EXPECT_NE(box.out().find("-crash: \"exti\" is not wait, exit or restart: it stays exit"),
              std::string::npos) << box.out();
    std::string log = box.log();
    std::string params = line_with(log, "params ");
    ASSERT_FALSE(params.empty()) << log;
    EXPECT_NE(params.find(" port=nil"), std::string::npos) << "port 0 is not passed on";
    EXPECT_EQ(params.rfind("$ params ", 0), 0u) << "tag 0 drops the time-stamp prefix";
    expect_clean_end(log);
}

// The README's road: scripts/run.sh builds and starts the program from bin/.
// Its tree here: the script, no package step, and a build that hands over
// the program under test (`build` is the shell text of that step).
void run_script_tree(Sandbox& box, const std::string& build) {
    for (const char* d : {"/scripts", "/tools", "/caller/mine"}) fs::create_directories(box.root + d);
    fs::copy_file(std::string(Z2_SOURCE_DIR) + "/scripts/run.sh", box.root + "/scripts/run.sh");
    z2test::spit(box.root + "/scripts/deps.sh", "exit 0\n");
    z2test::spit(box.root + "/tools/cmake", "#!/bin/sh\n[ \"$1\" = --build ] || exit 0\n" + build + "\n");
    fs::permissions(box.root + "/tools/cmake", fs::perms::owner_all);
    z2test::spit(box.root + "/caller/mine/x.lua", "function init() print('relative mod ran') end\n"
                                                  "function loop(t) z2_param_set('state', 'quit') end\n"
                                                  "function event(e) end\n");
}

// `bash ../scripts/run.sh -headless -mod mine/x.lua -crash exit` from caller/,
// `runs` of them at once, each writing caller/run<i>.txt; the exit status of
// the shell, 0 when all ended with 0.
int run_script(Sandbox& box, int runs) {
    std::string one = "PATH='" + box.root + "/tools':\"$PATH\" HOME='" + box.root +
                      "/home' bash ../scripts/run.sh -headless -mod mine/x.lua -crash exit >run";
    std::string cmd = "cd '" + box.root + "/caller' && r=0";
    for (int i = 0; i < runs; i++) {
        std::string n = std::to_string(i);
        cmd += " && { " + one + n + ".txt 2>&1 & p" + n + "=$!; }";
    }
    for (int i = 0; i < runs; i++) cmd += "; wait $p" + std::to_string(i) + " || r=1";
    return system((cmd + "; exit $r").c_str());
}

const std::string kCopyProgram = std::string("mkdir -p build/game/bin && cp '") + Z2_PROGRAM +
                                 "' build/game/bin/zentar2";

// Two hosts started at once from the operator's directory, each naming its
// mod relative to it: the mod is found, the second build waits for the first
// (two in one tree break each other), and both hosts run.
TEST(Zentar2Headless, RunScriptFindsTheCallersModAndBuildsOneStartAtATime) {
    Sandbox box;
    run_script_tree(box, "mkdir build/busy || exit 1\nsleep 0.5\n" + kCopyProgram + "\nrmdir build/busy");
    EXPECT_EQ(run_script(box, 2), 0);
    for (const char* out : {"/caller/run0.txt", "/caller/run1.txt"})
        EXPECT_EQ(count_of(z2test::slurp(box.root + out), "$ relative mod ran"), 1) << z2test::slurp(box.root + out);
    std::string log = box.log();
    EXPECT_NE(log.find("$ relative mod ran"), std::string::npos) << log;
    expect_clean_end(log);
}

// The README's first step on a machine that has none of the packages: the
// package script installs what running needs, and no test library.
TEST(Zentar2Headless, DepsScriptInstallsWhatAFreshMachineLacks) {
    Sandbox box;
    fs::create_directories(box.root + "/tools");
    auto tool = [&](const char* name, const std::string& text) {
        z2test::spit(box.root + "/tools/" + name, "#!/bin/sh\n" + text + "\n");
        fs::permissions(box.root + "/tools/" + name, fs::perms::owner_all);
    };
    tool("dpkg-query", "echo \"dpkg-query: no packages found matching $1\" >&2\nexit 1");  // knows none
    tool("apt-get", "echo \"$*\" >> '" + box.root + "/apt.txt'");
    tool("sudo", "exec \"$@\"");
    std::string cmd = "PATH='" + box.root + "/tools':\"$PATH\" bash '" + Z2_SOURCE_DIR +
                      "/scripts/deps.sh' run >'" + box.root + "/deps.txt' 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << z2test::slurp(box.root + "/deps.txt");
    std::string apt = z2test::slurp(box.root + "/apt.txt");
    EXPECT_NE(apt.find("update"), std::string::npos) << apt;
    EXPECT_NE(apt.find("install -y -q --no-install-recommends build-essential cmake"), std::string::npos) << apt;
    EXPECT_NE(apt.find(" libgl1-mesa-dri"), std::string::npos) << apt;
    EXPECT_EQ(apt.find("gtest"), std::string::npos) << apt;
}

// ---- frame loop -------------------------------------------------------------

TEST(Zentar2Headless, CrashRestartRestartsTheFailedModEveryFrame) {
    Sandbox box;
    box.start({"-headless", "-mod", "nothere.lua", "-crash", "restart"});
    ASSERT_TRUE(box.wait_out("mods_reload: nothere.lua", 3));
    EXPECT_TRUE(box.running());
    kill(box.pid, SIGTERM);
    EXPECT_EQ(box.wait_exit(), 0);
    expect_clean_end(box.log());
}

// A headless host of the mod `text`, its standard output going into a
// pipe: returns the pipe's read end.
int start_piped(Sandbox& box, const std::string& text) {
    box.write_bin_file("loud.lua", text);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    box.start({"-headless", "-mod", "./loud.lua"}, fds[1]);
    close(fds[1]);
    return fds[0];
}

// A mod that prints `line` (Lua, of the frame number n) each frame and
// "last frame" at frame `last`, then quits.
std::string printing_mod(const std::string& line, int last) {
    return "local n = 0\nfunction init() end\n"
           "function loop(t) n = n + 1 print(" + line + ")\n"
           "  if n == " + std::to_string(last) + " then print('last frame') z2_param_set('state', 'quit') end end\n"
           "function event(e) end\n";
}

// Started as `zentar2 -headless ... | tee host.txt`, a host must not die
// with the reader of its output (a closed terminal, a stopped tee).
TEST(Zentar2Headless, AHostOutlivesTheReaderOfItsOutput) {
    Sandbox box;
    int out = start_piped(box, printing_mod("'frame ' .. n", 30));
    ASSERT_GE(out, 0);
    close(out);  // nobody reads what it writes
    EXPECT_EQ(box.wait_exit(), 0);
    std::string log = box.log();
    EXPECT_NE(log.find("$ last frame"), std::string::npos) << log;
    expect_clean_end(log);
}

// `zentar2 -headless ... | tee host.txt`: a reader that keeps up, if a
// moment behind a burst of lines, gets every one of them, whole. A reader
// that the machine itself held off for the host's whole wait is not one
// that keeps up: such a run says nothing, and is run again.
TEST(Zentar2Headless, AReaderThatKeepsUpGetsEveryLine) {
    using clock = std::chrono::steady_clock;
    for (int attempt = 1;; attempt++) {
        Sandbox box;
        int out = start_piped(box, "function init() for i = 1, 400 do print('line ' .. i .. ' ' .. string.rep('x', 1000)) end\n"
                                   "  z2_param_set('state', 'quit') end\n"
                                   "function loop(t) end\nfunction event(e) end\n");
        ASSERT_GE(out, 0);
        std::string seen;
        clock::duration longest{};  // the longest time between two reads that found bytes
        std::thread reader([&] {
            // A small read at a time, each taking a moment (a terminal drawing
            // it, tee writing it): behind the host, yet always reading.
            char buf[1024];
            auto last = clock::now();
            for (ssize_t n; (n = read(out, buf, sizeof(buf))) > 0;) {
                auto now = clock::now();
                if (!seen.empty()) longest = std::max(longest, now - last);
                last = now;
                seen.append(buf, (size_t)n);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        EXPECT_EQ(box.wait_exit(), 0);
        reader.join();
        close(out);
        int missing = 0;
        for (int i = 1; i <= 400; i++)
            missing += seen.find("$ line " + std::to_string(i) + " " + std::string(1000, 'x') + "\n") == std::string::npos;
        bool dropped = seen.find("were not written") != std::string::npos;
        if (!dropped && !missing) return;
        // The host waits 100 ms for a reader before it drops lines.
        if (longest < std::chrono::milliseconds(90) || attempt == 3) {
            ADD_FAILURE() << missing << " lines missing, drop line " << (dropped ? "written" : "not written")
                          << "; longest wait between reads "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
            return;
        }
    }
}

// `zentar2 -headless ... | less`, left unread: once the pipe is full the
// host must go on (its players with it), the log file still getting every line.
TEST(Zentar2Headless, AHostGoesOnWhileItsOutputIsNotRead) {
    Sandbox box;
    int out = start_piped(box, printing_mod("'frame ' .. n .. ' ' .. string.rep('x', 2000)", 200));
    ASSERT_GE(out, 0);
    // out stays open, and nobody reads it
    int status = box.wait_exit();
    EXPECT_EQ(status, 0);
    std::string log = box.log();
    EXPECT_NE(log.find("$ last frame"), std::string::npos) << log.size();
    expect_clean_end(log);
    // The reader comes back: what it finds is whole lines, then the count of
    // those it missed.
    std::string seen;
    char buf[4096];
    fcntl(out, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(out, buf, sizeof(buf))) > 0;) seen.append(buf, (size_t)n);
    close(out);
    EXPECT_GT(seen.size(), 1000u);
    EXPECT_LT(seen.size(), log.size());
}

// ---- signals ----------------------------------------------------------------

// The host is handed each signal as a terminal leaves it, whatever this run was started under.
class Zentar2Signal : public ::testing::TestWithParam<int> {
 protected:
    void SetUp() override { was_ = signal(GetParam(), SIG_DFL); }
    void TearDown() override { signal(GetParam(), was_); }
    void (*was_)(int) = SIG_DFL;
};

// A headless host whose mod spins in its first frame.
void start_stuck(Sandbox& box) {
    box.write_bin_file("stuck.lua", "function init() end\nfunction loop(t) print('stuck') while true do end end\n"
                                    "function event(e) end\n");
    box.start({"-headless", "-mod", "./stuck.lua"});
    ASSERT_TRUE(box.wait_out("$ stuck"));
}

TEST_P(Zentar2Signal, StopsAHeadlessHostThroughItsShutdown) {
    Sandbox box;
    box.write_bin_file("host.lua", "function init() end\nfunction loop(t) end\nfunction event(e) end\n");
    box.start({"-headless", "-mod", "./host.lua", "-port", "2100", "-crash", "exit"});
    ASSERT_TRUE(box.wait_out("mods_reload: ./host.lua"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(box.running()) << "a readable mod keeps the host running";
    kill(box.pid, GetParam());
    EXPECT_EQ(box.wait_exit(), 0);
    std::string log = box.log();
    EXPECT_NE(log.find("signal " + std::to_string(GetParam()) + ": quit"), std::string::npos);
    expect_clean_end(log);
}

// Started under nohup, which leaves a hang-up ignored, the host outlives its
// terminal and the next stop signal ends it. (Without nohup a hang-up is one
// of the stop signals below.)
TEST(Zentar2Hangup, AHostUnderNohupOutlivesItsTerminal) {
    Sandbox box;
    box.write_bin_file("host.lua", "function init() end\nn = 0\n"
                                   "function loop(t) n = n + 1 if n % 10 == 0 then print('tick') end end\n"
                                   "function event(e) end\n");
    void (*was)(int) = signal(SIGHUP, SIG_IGN);  // what nohup hands the program
    box.start({"-headless", "-mod", "./host.lua"});
    signal(SIGHUP, was);
    ASSERT_TRUE(box.wait_out("$ tick"));
    kill(box.pid, SIGHUP);
    int ticks = z2test::count_of(box.out(), "$ tick");
    EXPECT_TRUE(box.wait_out("$ tick", ticks + 3)) << "the host went on";
    kill(box.pid, SIGTERM);
    EXPECT_EQ(box.wait_exit(), 0);
    std::string log = box.log();
    EXPECT_EQ(log.find("signal " + std::to_string(SIGHUP) + ": quit"), std::string::npos) << log;
    EXPECT_NE(log.find("signal " + std::to_string(SIGTERM) + ": quit"), std::string::npos) << log;
    expect_clean_end(log);
}

// Whether a signal sent to the process still waits for it to take it.
bool signal_pending(pid_t pid, int sig) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

// A busy thread of the highest normal real-time rank on one processor:
// nothing of ordinary rank that may run only there runs while it spins.
class CpuHold {
public:
    // False when this process may not take real-time rank.
    bool start(int cpu) {
        thread_ = std::thread([this, cpu] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_param rank{};
            rank.sched_priority = 1;
            bool ok = pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0 &&
                      pthread_setschedparam(pthread_self(), SCHED_FIFO, &rank) == 0;
            state_ = ok ? 1 : -1;
            while (ok && state_ == 1) {
            }
        });
        while (state_ == 0) std::this_thread::yield();
        return state_ == 1;
    }
    ~CpuHold() {
        if (state_ == 1) state_ = 2;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
    std::atomic<int> state_{0};
};

// `timeout` signals the program and then its whole group: the same stop
// twice in a moment still goes through the normal shutdown. The second is
// sent as soon as the program has taken the first; a run in which the
// machine held this test off for longer than such a moment says nothing,
// and is run again. Then the machine holds the program off after the first
// (its processor busy with work of higher rank) while the second waits for
// it far longer than the window: still the same stop. Where the test may
// not hold a processor, or the program was not held, that part says nothing.
TEST_P(Zentar2Signal, TheSameStopSentTwiceAtOnceIsOneStop) {
    using clock = std::chrono::steady_clock;
    cpu_set_t cpus;
    ASSERT_EQ(sched_getaffinity(0, sizeof(cpus), &cpus), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &cpus)) cpu++;
    bool hold = CPU_COUNT(&cpus) >= 2;  // this test goes on elsewhere meanwhile
    for (int attempt = 1;; attempt++) {
        Sandbox box;
        // Frames of some work: the program is still there when the second
        // comes, whatever the machine holds.
        box.write_bin_file("host.lua", "function init() end\nfunction loop(t) for i = 1, 1e7 do end end\n"
                                       "function event(e) end\n");
        box.start({"-headless", "-mod", "./host.lua"});
        ASSERT_TRUE(box.wait_out("mods_reload: ./host.lua"));
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (hold) {
            ASSERT_EQ(sched_setaffinity(box.pid, sizeof(one), &one), 0);
        }
        kill(box.pid, GetParam());
        ASSERT_TRUE(z2test::step_until([&] { return !signal_pending(box.pid, GetParam()); },
                                       [] { std::this_thread::yield(); }));
        auto taken = clock::now();
        bool held = false;
        {
            CpuHold busy;
            if (hold && !busy.start(cpu)) hold = false;
            kill(box.pid, GetParam());
            if (hold) {
                std::this_thread::sleep_for(std::chrono::milliseconds(4 * 200));
                held = signal_pending(box.pid, GetParam());
            }
        }
        auto gap = clock::now() - taken;
        int status = box.wait_exit();
        bool again = box.out().find("again") != std::string::npos;
        if (status == 0 && !again && (!hold || held)) {
            expect_clean_end(box.log());
            return;
        }
        if (hold && !held && attempt < 3) continue;
        if (hold && !held) {
            hold = false;
            attempt = 0;
            continue;
        }
        if (hold) {
            ADD_FAILURE() << "exit status " << status << (again ? ", ended at once" : "")
                          << "; the second waited "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()
                          << " ms while the machine held the program\n" << box.out();
            return;
        }
        // The program counts a second signal within 200 ms as the same stop.
        if (gap < std::chrono::milliseconds(100) || attempt == 3) {
            ADD_FAILURE() << "exit status " << status << (again ? ", ended at once" : "") << "; the second sent "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()
                          << " ms after the first was taken\n" << box.out();
            return;
        }
    }
}

// Milliseconds of a process's own time: the monotonic clock less what its
// main thread has waited for a processor, the time the host counts between
// two signals.
long long own_ms(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ran = 0, waited = 0;
    in >> ran >> waited;
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() - (long long)(waited / 1000000);
}

TEST_P(Zentar2Signal, ASecondOneEndsAStuckHostAtOnce) {
    for (int attempt = 1;; attempt++) {
        Sandbox box;
        ASSERT_NO_FATAL_FAILURE(start_stuck(box));
        // The stuck host is given a processor where this test may (it spins
        // while others do), so it has time of its own before its grace ends.
        setpriority(PRIO_PROCESS, static_cast<id_t>(box.pid), -20);
        kill(box.pid, GetParam());
        auto sent = std::chrono::steady_clock::now();
        // Not the same stop sent twice: twice the window of the host's own
        // time later. A run in which the machine gave it less than that
        // before its grace neared its end says nothing, and is run again.
        long long from = own_ms(box.pid);
        ASSERT_TRUE(z2test::step_until([&] { return own_ms(box.pid) - from >= 400; },
                                       [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }));
        if (std::chrono::steady_clock::now() - sent > std::chrono::seconds(4) && attempt < 3) continue;
        ASSERT_TRUE(box.running()) << "the loop never reads the first";
        kill(box.pid, GetParam());
        EXPECT_EQ(box.wait_exit(), 1000 + GetParam());  // the limit only catches a host that never ends
        std::string line = "signal " + std::to_string(GetParam()) + " again: ending at once\n";
        EXPECT_NE(box.out().find(line), std::string::npos);
        std::string log = box.log();
        EXPECT_NE(log.find("$ stuck"), std::string::npos) << "what came before is in the file";
        EXPECT_EQ(log.size() >= line.size() ? log.substr(log.size() - line.size()) : "", line);
        return;
    }
}

// A service manager sends one SIGTERM: a host stuck in its mod ends by
// itself a few seconds later, by that signal, and says why in its log.
TEST_P(Zentar2Signal, AStuckHostEndsByItselfAfterTheFirst) {
    Sandbox box;
    ASSERT_NO_FATAL_FAILURE(start_stuck(box));
    kill(box.pid, GetParam());
    EXPECT_EQ(box.wait_exit(), 1000 + GetParam());
    std::string line = "signal " + std::to_string(GetParam()) + ": still running after 5 s, ending at once\n";
    EXPECT_NE(box.out().find(line), std::string::npos);
    std::string log = box.log();
    EXPECT_EQ(log.size() >= line.size() ? log.substr(log.size() - line.size()) : "", line);
}

// SIGHUP: the terminal or ssh session the host was started from closed.
INSTANTIATE_TEST_SUITE_P(Signals, Zentar2Signal, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

}  // namespace
