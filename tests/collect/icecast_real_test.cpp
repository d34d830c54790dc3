// Polls a real icecast2 on 127.0.0.1, started by icecast_fixture.sh with a
// tone source on /live and two listeners with their own agents and addresses.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "collect/collector.h"

namespace sonarik {
namespace {

using std::chrono::milliseconds;

// The blanks, the ampersand and the angle brackets have to survive both the shell and the server's
// escaped answer; the first test expects exactly this text back as the song.
const char* const kTitle = "Sine 440 Hz & <friends>";
const char* const kAgentA = "VLC/3.0.18 LibVLC/3.0.18";
const char* const kAgentB = "Lavf/59.27.100";

// Wraps the text in single quotes so that the shell takes it as one literal word. A quote inside
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text
// becomes '', which is still one argument.
std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

class RealIcecast : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::system("command -v icecast2 >/dev/null 2>&1 && command -v lame >/dev/null 2>&1") != 0) {
            skip_ = "icecast2 or lame is not installed (apt-get install icecast2 lame)";
            return;
        }
        char tmpl[] = "/tmp/sonarik-icecast-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            skip_ = "cannot create a temporary directory";
            return;
        }
        dir_ = tmpl;
        // Port 0: the server takes a free port, and the fixture writes it to DIR/port.
        if (!run("start 0 " + dir_ + " >/dev/null") || !readPort()) {
            setupFailed_ = "icecast_fixture.sh start failed; see the output above";
            return;
        }
        std::string p = std::to_string(port_);
        bool ok = run("source " + p + " " + dir_ + " /live") &&
                  run("listener " + p + " " + dir_ + " /live " + shellQuote(kAgentA) + " 127.0.0.2") &&
                  run("listener " + p + " " + dir_ + " /live " + shellQuote(kAgentB) + " 127.0.0.3");
        if (!ok) setupFailed_ = "icecast_fixture.sh failed; see the output above";
    }

    // The port the fixture's server listens on, from DIR/port.
    static bool readPort() {
        std::ifstream in(dir_ + "/port");
        return static_cast<bool>(in >> port_) && port_ > 0;
    }

    static void TearDownTestSuite() {
        // dir_ is still empty when the suite was skipped, and then there is nothing to stop or
        // delete.
        if (dir_.empty()) return;
        // The stop command is told nothing but the directory, so the directory is removed after it
        // and not before.
        run("stop " + dir_);
        std::system(("rm -rf " + shellQuote(dir_)).c_str());
    }

    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        ASSERT_TRUE(setupFailed_.empty()) << setupFailed_;
    }

    // The shell reads args as they stand, so a caller must quote values with blanks or special
    // characters, as is done for the agents and the title.
    static bool run(const std::string& args) {
        std::string cmd = shellQuote(std::string(SONARIK_SOURCE_DIR) + "/tests/collect/icecast_fixture.sh") + " " + args;
        return std::system(cmd.c_str()) == 0;
    }

    // The defaults describe a poll that works, so a test overrides just the part that should fail.
    // port_ is 0 until SetUpTestSuite has run.
    static Stream stream(std::string mount = "/live", std::string pass = "adminpass") {
        Stream s;
        s.ID = "ice1";
        s.Name = "Real";
        s.Type = kIcecast;
        s.Host = "127.0.0.1";
        s.Port = port_;
        s.Mount = std::move(mount);
        s.AdminUser = "admin";
        s.AdminPass = std::move(pass);
        return s;
    }

    // Polls until both listeners are listed (they connect in the background).
    static PollResult pollUntilTwoListeners(const Collector& c) {
        PollResult r;
        // At most 50 rounds with pauses of 200 ms, so about 10 s plus the polls themselves. When
        // they run out, the last result is returned and the caller's assertions show what is
        // missing.
        for (int i = 0; i < 50; ++i) {
            r = c.Poll(Context{}, stream());
            if (r.listeners.size() >= 2) break;
            std::this_thread::sleep_for(milliseconds(200));
        }
        return r;
    }

    struct AccessCounts {
        int all = 0, stats = 0;
    };
    // The collector's requests icecast has logged so far, and those of
    // /admin/stats. A listener that reconnects (on a busy machine) logs a line
    // of its own, which is not counted: only lines with the collector's agent.
    static AccessCounts accessCounts() {
        AccessCounts n;
        std::ifstream log(dir_ + "/log/access.log");
        for (std::string line; std::getline(log, line);) {
            if (line.find(kCollectorUserAgent) == std::string::npos) continue;
            ++n.all;
            n.stats += line.find("\"GET /admin/stats ") != std::string::npos;
        }
        return n;
    }

    // The counts once icecast has written the lines of the requests made so
    // far: it writes each when the connection has ended, a moment after the answer.
    static AccessCounts settledAccessCounts() {
        AccessCounts last = accessCounts();
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const AccessCounts now = accessCounts();
            if (now.all == last.all) return now;
            last = now;
        }
        ADD_FAILURE() << "icecast's access log did not settle within 5 s";
        return last;
    }

    static inline std::string skip_;
    static inline std::string setupFailed_;
    static inline std::string dir_;
    static inline int port_ = 0;
};

TEST_F(RealIcecast, PollGivesListenersWithAgentsPeakBitrateAndTitle) {
    // Set before the first poll, because the polling loop waits for the listeners and not for the
    // title.
    ASSERT_TRUE(run("title " + std::to_string(port_) + " " + dir_ + " /live " + shellQuote(kTitle)));
    Collector c(milliseconds(12000), kCollectorUserAgent);
    PollResult r = pollUntilTwoListeners(c);
    ASSERT_TRUE(r.sample.Online) << r.sample.Err;
    EXPECT_EQ(r.sample.Err, "");
    EXPECT_EQ(r.sample.StreamID, "ice1");
    EXPECT_EQ(r.sample.Listeners, 2);
    EXPECT_EQ(r.sample.Peak, 2);       // listener_peak of /admin/stats
    EXPECT_EQ(r.sample.Bitrate, 64);   // ice-bitrate of the source's audio info
    EXPECT_EQ(r.sample.Song, kTitle);
    ASSERT_EQ(r.listeners.size(), 2u);
    // Sets, so that the order in which the server lists its clients does not matter.
    std::set<std::string> agents, ips, keys;
    for (const Listener& l : r.listeners) {
        agents.insert(l.Agent);
        ips.insert(l.IP);
        keys.insert(l.Key);
        EXPECT_TRUE(l.Key.starts_with("ice1|ice|/live|")) << l.Key;
        // Icecast 2.4 gives each client a numeric id element.
        std::string id = l.Key.substr(std::string("ice1|ice|/live|").size());
        // Checked first because empty text would pass the digit test: find_first_not_of returns
        // npos for it too.
        EXPECT_FALSE(id.empty());
        EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << l.Key;
        EXPECT_GE(l.Connected, 0);
    }
    EXPECT_EQ(agents, (std::set<std::string>{kAgentA, kAgentB}));
    EXPECT_EQ(ips, (std::set<std::string>{"127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(keys.size(), 2u);

    // The same connections keep their keys from one poll to the next.
    PollResult again = c.Poll(Context{}, stream());
    std::set<std::string> keysAgain;
    for (const Listener& l : again.listeners) keysAgain.insert(l.Key);
    EXPECT_EQ(keysAgain, keys);
}

TEST_F(RealIcecast, StreamsOfA24ServerPolledTogetherArePolledOneByOne) {
    // Icecast 2.4 answers ?show-listeners=1 without any listener: each stream
    // of the server then gets what its own requests give, round after round.
    Collector c(milliseconds(12000), kCollectorUserAgent);
    ASSERT_EQ(pollUntilTwoListeners(c).listeners.size(), 2u) << "the two listeners did not connect";
    Stream second = stream();
    second.ID = "ice2";
    Stream missing = stream("/nothing-here");
    missing.ID = "ice3";
    const std::vector<Stream> group = {stream(), second, missing};
    ASSERT_EQ(Collector::GroupByServer(group).size(), 1u);
    const AccessCounts before = settledAccessCounts();
    for (int round = 1; round <= 2; ++round) {
        std::mutex mu;
        std::map<std::string, PollResult> got;
        c.PollServer(Context{}, group, [&](const Stream& s, PollResult r, std::chrono::nanoseconds) {
            std::lock_guard lock(mu);
            got[s.ID] = std::move(r);
        });
        ASSERT_EQ(got.size(), 3u) << "round " << round;
        for (const std::string id : {"ice1", "ice2"}) {
            const PollResult& r = got[id];
            ASSERT_TRUE(r.sample.Online) << id << " round " << round << ": " << r.sample.Err;
            EXPECT_EQ(r.sample.Listeners, 2) << id;
            EXPECT_EQ(r.sample.Bitrate, 64) << id;
            ASSERT_EQ(r.listeners.size(), 2u) << id;
            for (const Listener& l : r.listeners) EXPECT_TRUE(l.Key.starts_with(id + "|ice|/live|")) << l.Key;
        }
        EXPECT_EQ(got["ice3"].sample.Err, "HTTP 400");
    }
    // The access log names paths without their query: the statistics were
    // asked once more than the two streams' own requests of each round ask.
    // Icecast writes a line once the connection has ended, so wait for all 15.
    AccessCounts after = accessCounts();
    for (int i = 0; i < 50 && after.all - before.all < 15; ++i) {
        std::this_thread::sleep_for(milliseconds(100));
        after = accessCounts();
    }
    ASSERT_EQ(after.all - before.all, 15) << "the access log did not show the 15 requests of the two rounds";
    EXPECT_EQ(after.stats - before.stats, 1 + 2 + 2) << "asked once whether it lists listeners, then remembered";
}

TEST_F(RealIcecast, PoisonedAgentsKeepTheMountOnlineAndAreRecordedClean) {
    // Icecast 2.4 passes DEL as it is, writes U+0085 as a reference and
    // drops what its XML writer refuses; whatever it sends, the poll stays
    // online with every listener, and no agent keeps a control character.
    const std::string p = std::to_string(port_);
    ASSERT_TRUE(run("source " + p + " " + dir_ + " /poisoned"));
    const std::string controls = "Tab\tDel\x7F" "C1\xC2\x85";
    const std::string invalid = "Bad\xFF" "Byte\x01/1.0";
    const std::string listener = "listener " + p + " " + dir_ + " /poisoned ";
    ASSERT_TRUE(run(listener + shellQuote(controls) + " 127.0.0.4"));
    ASSERT_TRUE(run(listener + shellQuote(invalid) + " 127.0.0.5"));
    ASSERT_TRUE(run(listener + shellQuote(kAgentA) + " 127.0.0.6"));
    Collector c(milliseconds(12000), kCollectorUserAgent);
    PollResult r;
    for (int i = 0; i < 50 && r.listeners.size() < 3; ++i) {
        if (i > 0) std::this_thread::sleep_for(milliseconds(200));
        r = c.Poll(Context{}, stream("/poisoned"));
    }
    ASSERT_TRUE(r.sample.Online) << r.sample.Err;
    ASSERT_EQ(r.listeners.size(), 3u) << "waited 10 s for the three listeners of /poisoned";
    std::map<std::string, std::string> agentByIP;
    for (const Listener& l : r.listeners) {
        agentByIP[l.IP] = l.Agent;
        EXPECT_EQ(CleanUTF8Prefix(l.Agent, LineBreaks::Drop), l.Agent.size()) << l.Agent;
    }
    EXPECT_EQ(agentByIP["127.0.0.4"], "Tab\tDelC1");
    EXPECT_EQ(agentByIP["127.0.0.6"], kAgentA);
}

TEST_F(RealIcecast, WrongAdminPasswordIsUnauthorized) {
    Collector c(milliseconds(12000), kCollectorUserAgent);
    for (std::string pass : {"wrong", ""}) {
        PollResult r = c.Poll(Context{}, stream("/live", pass));
        EXPECT_FALSE(r.sample.Online);
        EXPECT_EQ(r.sample.Err, "401 unauthorized (check admin user/password)");
        EXPECT_TRUE(r.listeners.empty());
    }
}

TEST_F(RealIcecast, UnknownOrMissingMountIsRefusedByTheServer) {
    // Icecast 2.4 answers 400 to listclients for a mount it does not carry,
    // and to listclients without any mount.
    Collector c(milliseconds(12000), kCollectorUserAgent);
    for (std::string mount : {"/nothing-here", ""}) {
        PollResult r = c.Poll(Context{}, stream(mount));
        EXPECT_FALSE(r.sample.Online) << mount;
        EXPECT_EQ(r.sample.Err, "HTTP 400") << mount;
    }
}

TEST_F(RealIcecast, ConnectionTestWithWrongPassword) {
    Collector c(milliseconds(12000), kCollectorUserAgent);
    Context ctx;
    // One deadline for the whole report, which takes several requests.
    ctx.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    std::string report = c.Diagnose(ctx, stream("/live", "wrong"));
    EXPECT_NE(report.find("== Icecast admin listclients ==\nGET /admin/listclients?mount=/live   (auth=true)\n"
                          "status=401   bytes="),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("body[:300]= You need to authenticate"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("== Icecast admin stats (peak/bitrate) ==\nGET /admin/stats   (auth=true)\nstatus=401"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("== Icecast status-json ==\nGET /status-json.xsl   (auth=false)\nstatus=200"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("body[:300]= {\"icestats\":"), std::string::npos) << report;
    EXPECT_EQ(report.find("PARSED OK"), std::string::npos);
    // The password sent is the word "wrong", so this shows that the report does not repeat it.
    // Diagnose therefore cannot use that word in its own messages either.
    EXPECT_EQ(report.find("wrong"), std::string::npos);
    EXPECT_TRUE(report.ends_with("VERDICT: the server refused the admin user or password (listclients answered 401)\n"))
        << report;
}

}  // namespace
}  // namespace sonarik
