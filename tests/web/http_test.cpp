// The web front behind its real HTTP server on 127.0.0.1, asked by a real
// client, over a store with recorded history and live listeners whose texts
// try to break out of the page.
#include "web/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/temp_dir.h"
#include "web/history.h"

namespace sonarik::web {
namespace {

using testing::TempDir;

// Stands in the station and stream names, the song, the poll error, a country name and a city. The
// page tests demand its escaped form; the CSV tests expect it unchanged, because it holds no
// comma, quote or line break.
constexpr const char* kScript = "<script>alert(1)</script>";

// A connection to port from the loopback address source (127.0.0.2: another
// client than the tests' usual 127.0.0.1), or from any when it is null.
int connectFrom(const char* source, int port) {
    // A failed bind or connect is recorded as a test failure, yet the descriptor is still
    // returned. It belongs to the caller, who closes it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (source) {
        // The port stays zero, so the kernel picks a free local port for the given source address.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The limit holds for each recv, not for the whole answer. Without it a server that neither
    // answers nor closes would hang the test; with it recv returns -1 and both readers below come
    // to an end.
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

int connectTo(int port) { return connectFrom(nullptr, port); }

// Sends all of text; false once the server stops taking it.
bool sendAll(int fd, std::string_view text) {
    // One send may take only part of the text, so the accepted part is cut off the front and the
    // loop goes on with what is left.
    while (!text.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has already closed would raise
        // SIGPIPE and end the whole test process. Several tests below write on while the server is
        // closing.
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Everything the server sends until it closes (or 20 s pass).
std::string readAll(int fd) {
    // Zero from recv means the server closed, a negative value a timeout or a reset. In all of
    // these cases the bytes received so far are returned, so the caller judges by their content.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// The next answer on fd: its header block and the body its Content-Length
// announces; what came after it stays in rest. "" when the connection ends first.
std::string readAnswer(int fd, std::string& rest) {
    // One recv can bring the end of this answer and the start of the next. The caller therefore
    // keeps one rest string per connection and hands it to each call.
    char buf[16384];
    for (;;) {
        if (const size_t end = rest.find("\r\n\r\n"); end != std::string::npos) {
            // Only the header block is searched, so the same words in a body cannot be taken for
            // the length. The search text is 18 characters long, and a block without the header
            // counts as having no body.
            const size_t at = rest.substr(0, end).find("\r\nContent-Length: ");
            // The four added bytes are the blank line that ends the block: with end at 100 and a
            // length of 5 the answer takes 109 bytes.
            const size_t size = end + 4 + (at == std::string::npos ? 0 : std::stoull(rest.substr(at + 18)));
            if (rest.size() >= size) {
                std::string answer = rest.substr(0, size);
                // Whatever lies beyond this answer moves to the front, where the next call looks
                // for its header block.
                rest.erase(0, size);
                return answer;
            }
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return "";
        rest.append(buf, static_cast<size_t>(n));
    }
}

// An answer without its Date header, which changes by the second.
std::string withoutDate(std::string answer) {
    // The end of the line is sought from two characters on, past the line break that opens the
    // match. The erased piece holds that first break but not the closing one, so the neighbouring
    // headers stay apart.
    if (size_t at = answer.find("\r\nDate: "); at != std::string::npos)
        answer.erase(at, answer.find("\r\n", at + 2) - at);
    return answer;
}

// Resident memory of this process, in bytes.
size_t residentBytes() {
    // Linux gives the figure in units of 1024 bytes, padded with blanks that stoull skips. When no
    // such line is found the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}
// The leading quote and angle bracket would close an attribute value and its tag if they reached a
// page unescaped. The quote also makes this the text that CSV has to wrap and double.
constexpr const char* kImg = "\"><img src=x onerror=alert(2)>";

// Each test gets its own directory, store, server and serving thread. SetUp puts all records and
// live samples in place before the server starts, so the tests see one settled state unless they
// change it themselves.
class HttpFront : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is opened first because the stream IDs it hands out are needed for the
        // history, the hostile session and the live samples.
        store_ = std::move(*Store::Open(dir_.path()));
        ASSERT_TRUE(store_->UpdateStation(store_->PrimaryStation().ID, std::string("Radio ") + kScript));
        main_ = addStream(std::string("Main ") + kScript);
        second_ = addStream(std::string("Second ") + kImg);
        // This stream gets no live sample, which gives the dashboard a card without any success.
        // Its one stored session is the hostile one below.
        third_ = addStream("Never polled");

        now_ = Instant::Now();
        testing::HistoryPlan plan;
        plan.streamIDs = {main_, second_};
        // Five hours starting six hours ago end one hour before now_, so the planned period lies
        // wholly inside the one-day window. At 2400 sessions a day five hours come to 500, above
        // the 400 lines the CSV test asks for.
        plan.from = now_.AddSeconds(-6 * 3600);
        plan.seconds = 5 * 3600;
        plan.sessionsPerDay = 2400;
        testing::WriteHistory(dir_.path(), plan);
        // One closed session with hostile texts inside the last day.
        Session s;
        s.ID = "hostile";
        s.StreamID = third_;
        s.Key = "k";
        s.IP = "203.0.113.9";
        s.Agent = kImg;
        s.Country = "D\"E";
        s.CountryName = kScript;
        s.City = kImg;
        s.Start = now_.AddSeconds(-3 * 3600);
        s.End = s.LastSeen = now_.AddSeconds(-2 * 3600);
        s.DurationSec = 3600;
        // The session goes into the file of the day on which it ended, not of the day it started:
        // one from 23:30 to 00:30 belongs to the later date. Appending keeps the history lines
        // already written for that day.
        ASSERT_TRUE(AppendFile(dir_.path() + "/sessions/" + DateText(s.End.Civil()) + ".ndjson", ToJSONLine(s) + "\n"));

        // The connected times 50, 300 and 10 and the addresses give different orders by duration
        // and by IP, so the sort tests can tell which one is in force. Two listeners are German
        // and one French, for the country ranking.
        ingest(main_, true, 3, kScript,
               {listener("10.0.0.2", "VLC/3.0.18", 50, "DE", "Germany", "Berlin"),
                listener("10.0.0.10", kImg, 300, "FR", "France", kScript),
                listener("192.168.1.1", "Winamp/5", 10, "DE", "Germany", "Aachen")});
        // An offline sample with no listeners adds nothing to the total but still counts among the
        // three streams.
        ingest(second_, false, 0, "", {});

        server_ = Server::New(*store_, nullptr);
        http_ = std::make_unique<HttpServer>(*server_);
        // Port 0 lets the kernel choose a free port, so test runs do not collide. Binding before
        // the thread starts means that Port() is settled when the client is built.
        ASSERT_TRUE(http_->Bind("127.0.0.1:0"));
        // Serve occupies this thread until Shutdown is called in TearDown.
        serving_ = std::thread([this] { EXPECT_TRUE(http_->Serve()); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", http_->Port());
        // Consecutive requests of one test share a connection, so bytes left over from one request
        // would disturb the next.
        client_->set_keep_alive(true);
    }

    // The client goes first and gives up its open connection, then Shutdown lets Serve return, and
    // only then can the join succeed. A thread still joinable when destroyed would end the
    // process. Both checks are needed because SetUp may have stopped early and the shutdown test
    // clears http_ itself.
    void TearDown() override {
        client_.reset();
        if (http_) {
            EXPECT_TRUE(http_->Shutdown(std::chrono::seconds(3)));
        }
        if (serving_.joinable()) serving_.join();
    }

    std::string addStream(std::string name) {
        Stream s;
        s.StationID = store_->PrimaryStation().ID;
        s.Name = std::move(name);
        s.Type = "icecast";
        s.Host = "127.0.0.1";
        s.Port = 8000;
        s.Mount = "/stream";
        s.Enabled = true;
        auto [saved, status] = store_->SaveStream(s);
        EXPECT_TRUE(status);
        // The ID comes from the saved record, since s was passed in without one.
        return saved.ID;
    }

    static Listener listener(std::string ip, std::string agent, int64_t connected, std::string code,
                             std::string name, std::string city) {
        Listener l;
        // The key has to be built before the next line moves ip away. The state is left unset in
        // this function, which shows as an empty column in the CSV.
        l.Key = ip + "#1";
        l.IP = std::move(ip);
        l.Agent = std::move(agent);
        l.Connected = connected;
        l.Country = std::move(code);
        l.CountryName = std::move(name);
        l.City = std::move(city);
        return l;
    }

    // The count n and the list ls are separate values and nothing here ties them together, so
    // callers pass a count that matches their list.
    void ingest(const std::string& id, bool online, int64_t n, std::string song, std::vector<Listener> ls) {
        Sample s;
        s.StreamID = id;
        s.Time = now_;
        s.Online = online;
        s.Listeners = n;
        s.Peak = 9;
        s.Bitrate = 128;
        s.Song = std::move(song);
        // The error text is set only for an offline sample; the dashboard test looks for it,
        // escaped, on the second stream's card.
        if (!online) s.Err = std::string("connect: ") + kScript;
        store_->Ingest(id, s, std::move(ls), nullptr);
    }

    // The result is empty when no answer arrived, so a test checks it before reading the status or
    // body if the connection may have failed.
    httplib::Result get(const std::string& path) { return client_->Get(path.c_str()); }

    // Both searches include the raw opening bracket. Properly escaped text has an entity in its
    // place and does not match, so a hit means that the text became markup.
    static void expectNoBreakout(const std::string& body, const std::string& what) {
        EXPECT_EQ(body.find("<script>alert"), std::string::npos) << what;
        EXPECT_EQ(body.find("<img src=x"), std::string::npos) << what;
    }

    // Members are destroyed in reverse order: the client and the thread go before the HTTP server,
    // that before the front, then the store, and the directory with the store's files last.
    TempDir dir_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<Server> server_;
    std::unique_ptr<HttpServer> http_;
    std::thread serving_;
    std::unique_ptr<httplib::Client> client_;
    std::string main_, second_, third_;
    Instant now_;
};

// The paths cover the sort, period and unique variants, because each builds its own tables, links
// and form fields from the same stored texts.
TEST_F(HttpFront, HostileTextsShowAsTextOnEveryPage) {
    for (const char* path : {"/", "/listeners", "/listeners?sort=country", "/sessions", "/sessions?unique=on",
                             "/sessions?period=1w"}) {
        auto res = get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
        expectNoBreakout(res->body, path);
        // The closing tags show that the page was written to its end and not broken off while a
        // hostile text was being rendered.
        EXPECT_TRUE(res->body.ends_with("</main></body></html>\n") || res->body.ends_with("</main></body></html>"))
            << path;
    }
    auto dash = get("/");
    EXPECT_NE(dash->body.find("Main &lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(dash->body.find("Second &#34;&gt;&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
    // The filter leaves only the stream with the single hostile session, so its country name and
    // player label are sure to appear in the rankings.
    auto stats = get("/sessions?stream=" + third_);
    EXPECT_NE(stats->body.find("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"), std::string::npos)
        << "the hostile country name is ranked as text";
    // The player label is a shortened agent: here it stops at the first blank, and VLC/3.0.18
    // becomes VLC in the listeners CSV below.
    EXPECT_NE(stats->body.find("<td>&#34;&gt;&lt;img</td>"), std::string::npos) << "and the player label too";
    // The escapes decode to a quote, a bracket and an image tag behind a valid stream ID. This
    // checks text that comes from the address itself instead of the store.
    auto rt = get("/listeners?stream=" + main_ + "%22%3E%3Cimg%20src%3Dx%3E");
    expectNoBreakout(rt->body, "stream filter");
}

TEST_F(HttpFront, DashboardCardsFromTheLiveView) {
    auto res = get("/");
    ASSERT_TRUE(res);
    const std::string& b = res->body;
    EXPECT_NE(b.find(R"~(<meta http-equiv="refresh" content="15">)~"), std::string::npos);
    EXPECT_NE(b.find(R"~(<a href="/" class="on">Dashboard</a>)~"), std::string::npos);
    // Three is the sum of the main stream's 3 and the second stream's 0; the stream without a
    // sample adds nothing.
    EXPECT_NE(b.find(R"~(<span class="n">3</span><span class="l">total listeners now</span>)~"), std::string::npos);
    // Only the main stream is online. The offline one and the one never sampled both stay in the
    // total of three.
    EXPECT_NE(b.find("station · 1/3 streams online"), std::string::npos);
    EXPECT_NE(b.find(R"~(<div class="sub">Radio &lt;script&gt;alert(1)&lt;/script&gt; · icecast</div>)~"), std::string::npos);
    EXPECT_NE(b.find("Geo database not loaded — country/city will show “—”."), std::string::npos);
    EXPECT_NE(b.find(R"~(<span class="badge on">online</span>)~"), std::string::npos);
    EXPECT_NE(b.find(R"~(<span class="badge off">offline</span>)~"), std::string::npos);
    EXPECT_NE(b.find("<b>128 kbps</b>"), std::string::npos);
    EXPECT_NE(b.find(R"~(<div class="err">connect: &lt;script&gt;)~"), std::string::npos);
    // A stream without any sample is shown as offline and keeps its card, with a text in place of
    // the time of its last success.
    EXPECT_NE(b.find(R"~(<h3><span>Never polled</span><span class="badges"><span class="badge off">offline</span></span></h3>)~"),
              std::string::npos);
    EXPECT_NE(b.find("<span>Last success</span><b>none since start</b>"), std::string::npos);
    EXPECT_EQ(b.find("No streams configured yet"), std::string::npos);
}

TEST_F(HttpFront, UnknownPathsAnd404AndCleanPathRedirects) {
    // Paths must match exactly: neither a trailing slash nor further letters after a known name
    // lead to that page.
    for (const char* path : {"/nope", "/listeners/", "/sessionsX", "/config/", "/configX"}) {
        auto res = get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body, "404 page not found\n") << path;
    }
    // The double slash and the dot segment are removed while the trailing slash and the query
    // stay. The client does not follow redirects by default, so the 301 itself can be examined.
    auto res = get("//sessions/./?period=1w");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 301);
    EXPECT_EQ(res->get_header_value("Location"), "/sessions/?period=1w");
}

TEST_F(HttpFront, RealTimeTableSortsAndKeepsFilterInLinks) {
    auto res = get("/listeners?sort=ip&stream=" + main_);
    ASSERT_TRUE(res);
    const std::string& b = res->body;
    size_t a = b.find("<td class=\"ip\">10.0.0.10</td>"), c = b.find("<td class=\"ip\">10.0.0.2</td>"),
           d = b.find("<td class=\"ip\">192.168.1.1</td>");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, c);
    EXPECT_LT(c, d);
    // Changing the sort must not lose the chosen stream, so the column links carry it. The
    // ampersand is escaped because it stands inside an attribute.
    EXPECT_NE(b.find("href=\"/listeners?sort=country&amp;stream=" + main_ + "\""), std::string::npos);
    // The other way round, the filter form carries the current sort in a hidden field, so choosing
    // another stream keeps the order.
    EXPECT_NE(b.find("<input type=\"hidden\" name=\"sort\" value=\"ip\">"), std::string::npos);
    EXPECT_NE(b.find("<h2>Countries — 3 listeners now</h2>"), std::string::npos);
    EXPECT_LT(b.find("<span class=\"name\">Germany</span><b>2</b>"), b.find("<span class=\"name\">France</span><b>1</b>"));
    EXPECT_EQ(b.find("Listening ▾"), std::string::npos) << "the mark follows the sort in force";
    auto byDefault = get("/listeners");
    EXPECT_NE(byDefault->body.find("Listening ▾"), std::string::npos);
    // Without a sort the longest connection leads, here 300 before 50. The IP order would put the
    // same two rows the same way round, so the mark checked above tells the two sorts apart.
    EXPECT_LT(byDefault->body.find(">10.0.0.10<"), byDefault->body.find(">10.0.0.2<")) << "longest first";

    // This stream has no listeners, so the table shows its empty text and the country ranking is
    // left out altogether.
    auto other = get("/listeners?stream=" + second_);
    EXPECT_NE(other->body.find("No listeners connected."), std::string::npos);
    EXPECT_EQ(other->body.find("Countries —"), std::string::npos);
}

TEST_F(HttpFront, ListenersCsvInLiveOrderWithQuotingWhereNeeded) {
    auto res = get("/export/listeners.csv?stream=ALL&sort=ip");
    ASSERT_TRUE(res);
    // Unsorted: the order of the live view, not that of the sort value.
    std::string order;
    // Each address is stored with a comma on both sides, as it stands in a CSV row. The commas
    // stop one address from matching as the beginning of a longer one.
    for (const LiveStreamState& s : store_->Live())
        for (const Listener& l : s.listeners) order += "," + l.IP + ",";
    size_t last = 0;
    for (size_t at = 0; (at = order.find(',', at)) != std::string::npos;) {
        size_t end = order.find(',', at + 1);
        std::string ip = order.substr(at, end - at + 1);
        size_t found = res->body.find(ip);
        EXPECT_NE(found, std::string::npos) << ip;
        // Positions that never go back prove that the rows follow the live view.
        EXPECT_GE(found, last) << ip;
        last = found;
        at = end + 1;
    }
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/csv");
    EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=listeners.csv");
    EXPECT_TRUE(res->body.starts_with("stream,ip,country,country_name,state,city,player,connected_sec\n"));
    // The script text is written as it is: a CSV field needs quotes only for separators, quotes or
    // line breaks. The empty column between country name and city is the state.
    EXPECT_NE(res->body.find("Main <script>alert(1)</script>,10.0.0.2,DE,Germany,,Berlin,VLC,50\n"), std::string::npos)
        << res->body;
    // The label contains a quote, so the field is wrapped in quotes and the inner one doubled,
    // which gives three in a row at its start.
    EXPECT_NE(res->body.find(",10.0.0.10,FR,France,,<script>alert(1)</script>,\"\"\"><img\",300\n"),
              std::string::npos)
        << res->body;
}

TEST_F(HttpFront, StatisticsPageFiguresMatchTheStoredSessions) {
    // The same day is read straight from the store, to compare the page's count with.
    const auto sessions = store_->SessionsRange(now_.AddSeconds(-86400), now_, "");
    auto res = get("/sessions");
    ASSERT_TRUE(res);
    const std::string& b = res->body;
    EXPECT_EQ(b.find("http-equiv=\"refresh\""), std::string::npos);
    EXPECT_NE(b.find(R"~(<a href="/sessions?period=1d" class="on">1 DAY</a>)~"), std::string::npos);
    // The count is taken at request time; sessions.csv of the same query must agree with it.
    size_t at = b.find("<span class=\"n\">");
    ASSERT_NE(at, std::string::npos);
    // The opening tag is 16 characters long, and stoll stops at the tag that follows the number.
    int64_t shown = std::stoll(b.substr(at + 16));
    // The page's window starts slightly later than the one read above, so a few sessions at its
    // edge may fall out; a difference of up to three is accepted.
    EXPECT_NEAR(static_cast<double>(shown), static_cast<double>(sessions.size()), 3.0);
    EXPECT_NE(b.find(R"~(<span class="l">sessions</span>)~"), std::string::npos);
    EXPECT_NE(b.find(R"~(<svg class="chart" width="100%" height="240")~"), std::string::npos);
    EXPECT_NE(b.find("<td>0-5 min</td>"), std::string::npos);
    EXPECT_NE(b.find("<td>120+ min</td>"), std::string::npos);
    EXPECT_NE(b.find("Top 10 Countries"), std::string::npos);

    auto uniq = get("/sessions?period=1w&unique=on&stream=" + main_);
    ASSERT_TRUE(uniq);
    EXPECT_NE(uniq->body.find(R"~(<span class="l">unique listeners</span>)~"), std::string::npos);
    // The links to other periods keep both the stream and the unique choice, so changing the
    // period does not reset the form.
    EXPECT_NE(uniq->body.find("href=\"/sessions?period=3m&amp;stream=" + main_ + "&amp;unique=on\""),
              std::string::npos);
    EXPECT_NE(uniq->body.find(R"~(class="on">1 WEEK</a>)~"), std::string::npos);
    EXPECT_NE(uniq->body.find("href=\"/sessions?period=all&amp;stream=" + main_ + "&amp;unique=on\""),
              std::string::npos);

    // "all" starts at the midnight of the first recorded day; its count is the year's.
    auto year = get("/sessions?period=1y");
    auto all = get("/sessions?period=all");
    ASSERT_TRUE(year && all);
    EXPECT_NE(year->body.find(R"~(<a href="/sessions?period=1y" class="on">1 YEAR</a>)~"), std::string::npos);
    EXPECT_NE(all->body.find(R"~(<a href="/sessions?period=all" class="on">ALL</a>)~"), std::string::npos);
    // The first day comes from the store and not from now_, because six hours ago may already be
    // yesterday. value() throws, and so fails the test, if nothing was recorded.
    const std::string firstDay = DateText(store_->FirstDay().value());
    EXPECT_NE(all->body.find("name=\"from\" value=\"" + firstDay + "T00:00\""), std::string::npos) << firstDay;
    // Twelve characters take in the number and some of the markup behind it. That markup is the
    // same on both pages, so equal pieces mean equal counts.
    auto countOf = [](const std::string& page) { return page.substr(page.find("<span class=\"n\">") + 16, 12); };
    // The recorded sessions are only hours old, so the year and the whole record hold the same
    // ones.
    EXPECT_EQ(countOf(year->body), countOf(all->body));
    EXPECT_NE(uniq->body.find(R"~(<input type="checkbox" name="unique" value="on" checked>)~"), std::string::npos);

    // An end given as a bare date includes that day: the form shows midnight of January 2 as the
    // end, so the range is 24 hours and not empty.
    auto custom = get("/sessions?from=2020-01-01&to=2020-01-01");
    ASSERT_TRUE(custom);
    EXPECT_NE(custom->body.find("no data in range"), std::string::npos);
    EXPECT_NE(custom->body.find(R"~(value="2020-01-01T00:00")~"), std::string::npos);
    EXPECT_NE(custom->body.find(R"~(value="2020-01-02T00:00")~"), std::string::npos);
    // The navigation marks its current page with the same class, as the dashboard test shows, so
    // the search text goes on to the digit that begins a preset's label.
    EXPECT_EQ(custom->body.find("class=\"on\">1"), std::string::npos) << "no preset is highlighted";
    EXPECT_NE(custom->body.find("<td colspan=\"3\" class=\"empty\">No data</td>"), std::string::npos);
    EXPECT_NE(custom->body.find("<td colspan=\"2\" class=\"empty\">No data</td>"), std::string::npos);
    // With no sessions at all the duration figure still has to be a plain zero.
    EXPECT_NE(custom->body.find(R"~(<span class="n">0s</span>)~"), std::string::npos);
}

TEST_F(HttpFront, SessionsCsvListsTheSelectionAscendingByStart) {
    auto res = get("/export/sessions.csv?period=1d");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/csv");
    EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=sessions.csv");
    const std::string& b = res->body;
    ASSERT_TRUE(b.starts_with("stream_id,ip,country,country_name,state,city,agent,start,end,duration_sec\n"));
    // The header row is counted too, both here and in the unique count at the end, so the two
    // figures compare directly.
    size_t lines = std::count(b.begin(), b.end(), '\n');
    EXPECT_GT(lines, 400u);
    // Unlike the listeners export this one writes the whole agent, not the shortened label. The
    // quote inside the country code is doubled like any other.
    EXPECT_NE(b.find(",203.0.113.9,\"D\"\"E\",<script>alert(1)</script>,,\"\"\"><img src=x onerror=alert(2)>\","
                     "\"\"\"><img src=x onerror=alert(2)>\","),
              std::string::npos);
    // Open sessions end now; starts ascend.
    std::string prev;
    size_t pos = b.find('\n') + 1;
    while (pos < b.size()) {
        size_t end = b.find('\n', pos);
        std::string line = b.substr(pos, end - pos);
        pos = end + 1;
        // Rows with a quoted field are passed over, because the plain split at commas below knows
        // nothing of quoting.
        if (line.find('"') != std::string::npos) continue;
        std::vector<std::string> f;
        size_t s = 0;
        // The loop stores the fields that end in a comma; the last field has none behind it and is
        // added after the loop. This makes ten fields for the ten columns of the header, with the
        // start at index 7 and the end at 8.
        for (size_t c; (c = line.find(',', s)) != std::string::npos; s = c + 1) f.push_back(line.substr(s, c - s));
        f.push_back(line.substr(s));
        ASSERT_EQ(f.size(), 10u) << line;
        auto start = ParseRFC3339(f[7]);
        ASSERT_TRUE(start) << line;
        EXPECT_EQ(f[7].find('.'), std::string::npos) << "whole seconds";
        EXPECT_FALSE(f[8].empty()) << line;
        if (!prev.empty()) {
            // Starts are written in whole seconds, so two sessions may well show the same one;
            // only a step backwards is an error.
            EXPECT_LE(*ParseRFC3339(prev), *start);
        }
        prev = f[7];
    }

    auto uniq = get("/export/sessions.csv?period=1d&unique=on");
    ASSERT_TRUE(uniq);
    // Unique mode merges sessions, so it must give fewer rows than the full list for the same day.
    EXPECT_LT(std::count(uniq->body.begin(), uniq->body.end(), '\n'), static_cast<long>(lines));
}

TEST_F(HttpFront, LogoIsCachedForADay) {
    auto res = get("/logo.png");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "max-age=86400");
    // A PNG file begins with one byte that is not text, followed by these three letters.
    EXPECT_EQ(res->body.substr(1, 3), "PNG");
}

TEST_F(HttpFront, LargeFormBodiesAreReadAndTheConnectionStaysUsable) {
    // The padding makes the body much longer than a single small read, and the server has to
    // consume it although the page has no use for the field.
    std::string body = "from=2020-01-01&pad=" + std::string(20000, 'x');
    auto res = client_->Post("/sessions", body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // This goes out on the same connection. Any part of the form body left unread would be taken
    // for the start of this request, and the clean 404 rules that out.
    auto next = get("/nope");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 404);
    auto head = client_->Head("/");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
}

// A foreign site can let its own name resolve to this machine, and the browser then sends that
// name as Host. Such a request gets 403 even though it reaches the right port.
TEST_F(HttpFront, ForeignHostIsRefused) {
    httplib::Headers h = {{"Host", "rebind.evil.example:8777"}};
    auto res = client_->Get("/", h);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
}

// Two limits apply, one on the number of header lines and one on their bytes, and each is tried
// just below and just above. The 98 short lines come to only about 3 KB, so the byte limit plays
// no part there; ten long ones make 60,110 bytes and eleven 66,122, against 65,536.
TEST_F(HttpFront, HeaderBlocksAreCappedBySizeAndLines) {
    // Besides the padding the request has two header lines (Host, Connection).
    struct Case {
        size_t padLines;
        size_t padBytes;
        int want;
    };
    const Case cases[] = {
        {98, 20, 200},    // 100 header lines
        {99, 20, 431},    // one past them
        {10, 6000, 200},  // 60 KB in a few lines
        {11, 6000, 431},  // past 64 KiB
        {1, 70000, 431},  // one line past 64 KiB
    };
    for (const Case& c : cases) {
        // Connection: close lets readAll end as soon as the answer is complete instead of waiting
        // for its timeout.
        std::string req = "GET /logo.png HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        for (size_t i = 0; i < c.padLines; ++i)
            req += "X-Pad-" + std::to_string(i) + ": " + std::string(c.padBytes, 'p') + "\r\n";
        req += "\r\n";
        int fd = connectTo(http_->Port());
        ASSERT_TRUE(sendAll(fd, req));
        const std::string answer = readAll(fd);
        ::close(fd);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.want)))
            << c.padLines << " x " << c.padBytes << ": " << answer.substr(0, 80);
    }
}

TEST_F(HttpFront, FortyThousandHeaderLinesGet431WithoutFillingMemory) {
    // Client and server share this process, so the figure covers what either of them would keep.
    const size_t before = residentBytes();
    int fd = connectTo(http_->Port());
    // Sending needs its own thread: the server may answer and close long before everything is
    // sent, and the answer has to be read meanwhile. A failed send is the expected way out here.
    std::thread sender([fd] {
        // One line has 8,011 bytes, so 40,000 of them make about 320 MB.
        const std::string line = "X-Flood: " + std::string(8000, 'f') + "\r\n";
        if (!sendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")) return;
        for (int i = 0; i < 40000; ++i)
            if (!sendAll(fd, line)) return;
        sendAll(fd, "\r\n");
    });
    const std::string answer = readAll(fd);
    ::shutdown(fd, SHUT_RDWR);
    // The shutdown just before wakes a sender still blocked in send, so the join cannot hang. The
    // descriptor is closed only after it; otherwise its number could be reused while the thread
    // still writes to it.
    sender.join();
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 431")) << answer.substr(0, 80);
    // The allowance is 64 MiB, about a fifth of what the client tries to send.
    EXPECT_LT(residentBytes(), before + (64 << 20)) << "the 320 MB sent were not kept";
    // The refusal must end only that one connection; the server goes on answering others.
    auto next = get("/logo.png");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

TEST_F(HttpFront, SlowClientsDoNotHoldUpOtherRequests) {
    // Sixteen clients send their request a byte a second: more than the pool has workers.
    std::vector<int> slow;
    for (int i = 0; i < 16; ++i) slow.push_back(connectTo(http_->Port()));
    std::atomic<bool> done = false;
    // Each round gives every slow client one more byte. The request has 48 bytes, so at a byte a
    // second it stays unfinished for the whole test. The pause is cut into tenths of a second so
    // that setting done ends the thread quickly.
    std::thread dripper([&] {
        const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: yes\r\n\r\n";
        for (size_t at = 0; at < req.size() && !done; ++at) {
            for (int fd : slow) sendAll(fd, req.substr(at, 1));
            for (int t = 0; t < 10 && !done; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // After this pause each slow client has sent only a byte or two, so the server holds sixteen
    // unfinished requests when the measuring starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int round = 0; round < 3; ++round) {
        // A new client every round means that a new connection has to be accepted and served too,
        // not just one that was already open.
        httplib::Client fresh("127.0.0.1", http_->Port());
        const auto started = std::chrono::steady_clock::now();
        auto res = fresh.Get("/listeners");
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(res) << round;
        EXPECT_EQ(res->status, 200);
        // Held up by the slow clients it would wait for their requests (over 40 s).
        EXPECT_LT(took, std::chrono::seconds(3)) << round;
    }
    // The flag is set before the join, which would otherwise wait for the rest of the 48 rounds.
    // The sockets are closed only when the thread no longer uses them.
    done = true;
    dripper.join();
    for (int fd : slow) ::close(fd);
}

// A browser's request gets the page compressed, with the headers that say
// so; the same page without Accept-Encoding comes plain.
TEST_F(HttpFront, BrowsersGetTheCachedPagesGzipped) {
    for (const char* target : {"/", "/listeners"}) {
        const std::string plain = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const std::string browser = "GET " + std::string(target) +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0\r\n"
                                    "Accept: text/html\r\nAccept-Encoding: gzip, deflate, br\r\n\r\n";
        int fd = connectTo(http_->Port());
        std::string rest;
        // All three requests go out together on one connection. The compressed answer lies between
        // two plain ones, so the last shows that the compressed form has not taken the plain one's
        // place.
        ASSERT_TRUE(sendAll(fd, plain + browser + plain));
        const std::string first = readAnswer(fd, rest), packed = readAnswer(fd, rest), again = readAnswer(fd, rest);
        ::close(fd);
        ASSERT_TRUE(first.starts_with("HTTP/1.1 200")) << target << first.substr(0, 200);
        EXPECT_EQ(first.find("Content-Encoding"), std::string::npos) << target;
        // The plain answer needs Vary as well: a cache in between must know that the page exists
        // in two forms, whichever it sees first.
        EXPECT_NE(first.find("\r\nVary: Accept-Encoding\r\n"), std::string::npos) << target;
        ASSERT_TRUE(packed.starts_with("HTTP/1.1 200")) << target << packed.substr(0, 200);
        EXPECT_NE(packed.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos) << target;
        EXPECT_NE(packed.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << target;
        EXPECT_LT(packed.size(), first.size() / 2) << target;
        // Only the bodies are compared, from the blank line on, since the Date header may differ.
        EXPECT_EQ(again.substr(again.find("\r\n\r\n")), first.substr(first.find("\r\n\r\n"))) << target;
    }
}

// Requests sent one behind the other, cached pages and others, come back in
// their order, each as it comes alone.
TEST_F(HttpFront, PipelinedRequestsAreAnsweredInOrder) {
    // The list mixes cached pages, an image, an error and an export, and repeats two pages. An
    // answer that is ready at once must still wait for the slower ones asked for before it.
    const std::vector<std::string> targets = {"/listeners", "/logo.png", "/",  "/nope",
                                              "/listeners", "/",          "/export/listeners.csv"};
    std::vector<std::string> alone;
    std::string pipelined;
    for (const std::string& t : targets) {
        const std::string req = "GET " + t + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // Each target is first asked on a connection of its own, which gives the answer that the
        // pipelined one is compared with.
        int fd = connectTo(http_->Port());
        ASSERT_TRUE(sendAll(fd, req));
        std::string rest;
        alone.push_back(readAnswer(fd, rest));
        ::close(fd);
        pipelined += req;
    }
    int fd = connectTo(http_->Port());
    ASSERT_TRUE(sendAll(fd, pipelined));
    std::string rest;
    for (size_t i = 0; i < targets.size(); ++i)
        EXPECT_EQ(withoutDate(readAnswer(fd, rest)), withoutDate(alone[i])) << i << " " << targets[i];
    ::close(fd);
}

// A client that asks for a large cached page again and again without reading
// holds no thread: the rest waits on the connection while other clients are served.
TEST_F(HttpFront, AClientThatDoesNotReadALargeCachedPageHoldsUpNobody) {
    std::vector<Listener> many;
    for (int i = 0; i < 1500; ++i)
        many.push_back(listener("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), "VLC/3.0.18",
                                i, "DE", "Germany", "Berlin"));
    ingest(main_, true, 1500, "Song", std::move(many));
    const std::string req = "GET /listeners HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The string rest serves two connections in turn. After a single request and its full answer
    // it is empty, so nothing of the first connection reaches the second.
    std::string rest, alone;
    {
        int fd = connectTo(http_->Port());
        ASSERT_TRUE(sendAll(fd, req));
        alone = readAnswer(fd, rest);
        ::close(fd);
    }
    // At this size the 100 answers asked for below come to more than 25 MB, far beyond what the
    // sockets usually buffer for a client that does not read.
    ASSERT_GT(alone.size(), 250'000u);

    // Tens of megabytes of answers.
    constexpr size_t kRequests = 100;
    int stuck = connectTo(http_->Port());
    std::string all;
    for (size_t i = 0; i < kRequests; ++i) all += req;
    // The requests themselves are only 4,400 bytes, so they can all be sent although no answer is
    // being read.
    ASSERT_TRUE(sendAll(stuck, all));
    // This gives the server time to fill the connection until it takes no more.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const char* path : {"/", "/listeners", "/logo.png"}) {
        httplib::Client fresh("127.0.0.1", http_->Port());
        const auto started = std::chrono::steady_clock::now();
        auto res = fresh.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << path;
    }
    // All of it arrives once the client reads.
    for (size_t i = 0; i < kRequests; ++i) {
        const std::string answer = withoutDate(readAnswer(stuck, rest));
        // Comparing the sizes first stops at the first wrong answer. The texts are then compared
        // as a plain condition, so a failure does not print two whole pages.
        ASSERT_EQ(answer.size(), withoutDate(alone).size()) << i;
        EXPECT_TRUE(answer == withoutDate(alone)) << i;
    }
    ::close(stuck);
}

TEST_F(HttpFront, CachedPagesStillAskForTheLoginAndRefuseForeignHosts) {
    // The second request can be answered from the cache, so the refusal that follows is asked of a
    // page already stored there.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(get("/")->status, 200);
    EXPECT_EQ(client_->Get("/", httplib::Headers{{"Host", "rebind.evil.example"}})->status, 403);

    // The settings are read, changed and written back whole, so everything not named here keeps
    // its value.
    Settings s = store_->GetSettings();
    s.DashboardUser = "admin";
    s.DashboardPass = "secret";
    s.ProtectAllPages = true;
    ASSERT_TRUE(store_->SetSettings(s));
    // The header must match the user and password set above, or the requests that use it would not
    // get 200.
    const httplib::Headers login = {{"Authorization", "Basic YWRtaW46c2VjcmV0"}};
    for (const char* path : {"/", "/listeners"}) {
        // The logged-in requests come first and leave the page ready in the cache. The request
        // without a login then shows that access is checked before a cached page is handed out.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(client_->Get(path, login)->status, 200) << path;
        auto res = get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401) << path;
        EXPECT_FALSE(res->get_header_value("WWW-Authenticate").empty());
    }
}

// The fixture is not used because its server is already running with the default limits; here they
// are shortened before Bind and Serve.
TEST(HttpServerLimits, ARequestThatDoesNotArriveInTimeIsCutOff) {
    TempDir dir;
    auto store = std::move(*Store::Open(dir.path()));
    auto front = Server::New(*store, nullptr);
    HttpServer http(*front);
    http::Limits limits;
    // Two separate limits are at work: idle bounds the waiting on a connection, bodyDeadline the
    // arrival of a body as a whole.
    limits.idle = std::chrono::seconds(1);
    limits.bodyDeadline = std::chrono::milliseconds(800);
    http.SetLimits(limits);
    ASSERT_TRUE(http.Bind("127.0.0.1:0"));
    std::thread serving([&] { EXPECT_TRUE(http.Serve()); });
    struct Case {
        const char* name;
        std::string start;  // sent at once
        std::string drip;   // then a byte every 100 ms
        const char* want;
    };
    // The slow body sends a byte every 100 ms, far more often than the idle limit of one second.
    // All 100 bytes would take 10 s, so it is the 800 ms for the whole body that has to end it,
    // after about eight bytes.
    const Case cases[] = {
        {"header block that stops coming", "GET / HTTP/1.1\r\n", "", ""},
        // Cut off by closing: the library takes no answer within a body.
        {"slow small body",
         "POST /sessions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 100\r\n\r\n",
         std::string(100, 'x'), ""},
        {"body that stops coming",
         "POST /sessions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 100\r\n\r\nfrom=",
         "", ""},
        {"idle after connecting", "", "", ""},
    };
    for (const Case& c : cases) {
        int fd = connectTo(http.Port());
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(sendAll(fd, c.start));
        std::atomic<bool> stop = false;
        // The bytes are sent from a second thread so that readAll can notice the close the moment
        // it happens. An empty drip ends the thread at once.
        std::thread dripper([&] {
            for (char ch : c.drip) {
                if (stop || !sendAll(fd, std::string(1, ch))) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        // If the server never closed, this would return only after the 20 s receive timeout, and
        // the check on the time taken would fail.
        const std::string answer = readAll(fd);
        const auto took = std::chrono::steady_clock::now() - started;
        stop = true;
        dripper.join();
        ::close(fd);
        EXPECT_TRUE(answer.starts_with(c.want)) << c.name << ": " << answer.substr(0, 60);
        EXPECT_LT(took, std::chrono::seconds(5)) << c.name << ": cut off at the deadline, not after 10 s of drip";
    }
    // Shutdown has to come before the join, since Serve returns only then, and both before the
    // server, the front and the store go out of scope.
    EXPECT_TRUE(http.Shutdown(std::chrono::seconds(3)));
    serving.join();
}

// A body can be read one way here and another by a proxy in front; whatever
// it holds, the request gets one answer and the body never a second.
TEST_F(HttpFront, AmbiguousBodiesGetOneAnswerNeverASecondMadeFromTheBody) {
    // The body is itself a complete request for a path that gives 404. If any of its bytes were
    // read as a new request, a second answer would appear on the connection.
    const std::string hidden = "GET /nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string length = std::to_string(hidden.size());
    const std::string form = "POST /sessions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n";
    struct Case {
        const char* name;
        std::string request;
        const char* want;
    };
    // The GET states its length properly and is answered. The others state it twice or in two ways
    // and are refused even when both agree: two equal lengths, or a length of 5 beside an empty
    // chunked body that is exactly 5 bytes long.
    const Case cases[] = {
        {"a GET with a body", "GET /logo.png HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length + "\r\n\r\n" + hidden,
         "HTTP/1.1 200"},
        {"two lengths", form + "Content-Length: " + length + "\r\nContent-Length: 0\r\n\r\n" + hidden, "HTTP/1.1 400"},
        {"two equal lengths", form + "Content-Length: " + length + "\r\nContent-Length: " + length + "\r\n\r\n" + hidden,
         "HTTP/1.1 400"},
        {"a length and chunks", form + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden,
         "HTTP/1.1 400"},
        {"chunks and a length", form + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + hidden,
         "HTTP/1.1 400"},
    };
    for (const Case& c : cases) {
        int fd = connectTo(http_->Port());
        ASSERT_TRUE(sendAll(fd, c.request));
        ::shutdown(fd, SHUT_WR);
        // The sending side is already shut down, so the server sees the end of input after the
        // body, and everything it answers up to its own close is collected.
        const std::string answers = readAll(fd);
        ::close(fd);
        EXPECT_TRUE(answers.starts_with(c.want)) << c.name << ": " << answers.substr(0, 80);
        size_t count = 0;
        // Each status line holds this text once, and the step of 9 is its length. The hidden
        // request has a line break after the version instead of a blank, so a body echoed in an
        // answer would not be counted.
        for (size_t at = 0; (at = answers.find("HTTP/1.1 ", at)) != std::string::npos; at += 9) ++count;
        EXPECT_EQ(count, 1u) << c.name << ": the body was taken for a request\n" << answers.substr(0, 2000);
    }
}

// While many connections from one address hold the server's attention
// (bodies announced and never sent, connections that send nothing, readers
// of a large export that stop reading), a client on another address gets
// every page about as fast as alone. Not a benchmark: the bound is generous
// (a few seconds more than alone, for a machine busy with other tests); a
// page held up by the flood would wait for the idle timeout (10 s) or for ever.
TEST_F(HttpFront, FloodsFromOneAddressHoldUpNoClientOnAnother) {
    // A thousand sockets on each side of the loopback.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    // The soft limit is raised towards 4096 but not beyond the hard limit, and never lowered. Both
    // ends of each connection are open in this process, so 1,000 connections already take 2,000
    // descriptors.
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_cur, 2200u) << "the test needs 2,200 open files";

    const std::vector<std::string> pages = {"/", "/listeners", "/sessions", "/logo.png", "/export/listeners.csv",
                                            "/export/sessions.csv?period=1d"};
    // The time covers connecting, asking and reading up to the close, which Connection: close
    // brings about right after the answer. A page that begins promptly but stalls halfway is
    // therefore measured as slow.
    auto fetch = [&](const std::string& path) {
        const auto started = std::chrono::steady_clock::now();
        int fd = connectFrom("127.0.0.2", http_->Port());
        EXPECT_TRUE(sendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        const std::string answer = readAll(fd);
        ::close(fd);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << path << ": " << answer.substr(0, 80);
        return std::chrono::steady_clock::now() - started;
    };
    // Each page is timed before any flood, so the bound below adjusts to the speed of the machine.
    std::map<std::string, std::chrono::steady_clock::duration> alone;
    for (const std::string& p : pages) alone[p] = fetch(p);

    // The announced 100 GB never come; the server gets only the header block and is left waiting
    // for the body.
    const std::string hugeBody = "POST /sessions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100000000000\r\n\r\n";
    // The upload goes to a path of its own with a multipart type, and its Origin names the same
    // host as the request.
    const std::string hugeUpload = "POST /config/backup/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\n"
                                   "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000000000\r\n\r\n";
    const std::string export_ = "GET /export/sessions.csv?period=7d HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Flood {
        const char* name;
        int connections;
        std::string sent;  // by each, which then reads nothing
    };
    const Flood floods[] = {
        {"8 bodies announced and never sent", 8, hugeBody},
        {"64 bodies announced and never sent", 64, hugeBody},
        {"64 uploads announced and never sent", 64, hugeUpload},
        {"1,000 idle connections", 1000, ""},
        {"64 readers of a large export that stop reading", 64, export_ + export_ + export_},
    };
    for (const Flood& f : floods) {
        std::vector<int> held;
        for (int i = 0; i < f.connections; ++i) {
            held.push_back(connectTo(http_->Port()));
            if (!f.sent.empty()) sendAll(held.back(), f.sent);
        }
        // The server gets time to accept the connections and start on their requests before the
        // pages are timed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (const std::string& p : pages)
            EXPECT_LT(fetch(p), alone[p] + std::chrono::seconds(3)) << p << " while " << f.name << ": held up by them";
        // Each flood is released before the next begins, so their descriptors do not add up.
        for (int fd : held) ::close(fd);
    }
}

TEST_F(HttpFront, ShutdownIsPromptWithIdleKeepAliveConnections) {
    // This request leaves the fixture's client with an open connection on which nothing more is
    // sent.
    ASSERT_TRUE(get("/"));
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(http_->Shutdown(std::chrono::seconds(3)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // The thread is joined and the server released here, so TearDown finds an empty http_ and
    // nothing to join and does not shut down a second time.
    serving_.join();
    http_.reset();
}

TEST(HttpServerBind, AddressInUseIsAnError) {
    TempDir dir;
    auto store = std::move(*Store::Open(dir.path()));
    auto front = Server::New(*store, nullptr);
    // Two servers share one front; only the listening address brings them into conflict.
    HttpServer a(*front), b(*front);
    ASSERT_TRUE(a.Bind("127.0.0.1:0"));
    // The first server is merely bound and not serving, which is enough to keep the port taken.
    // The failure comes back as a status with a message and does not end the process.
    auto st = b.Bind("127.0.0.1:" + std::to_string(a.Port()));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("listen tcp 127.0.0.1:")) << st.error().message();
    EXPECT_NE(st.error().message().find("in use"), std::string::npos) << st.error().message();
    // Ports end at 65535, so this address is refused as invalid, with a different message from
    // that of a port in use. The same object may be asked to bind again after a failure.
    auto bad = b.Bind("127.0.0.1:99999");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("invalid port"), std::string::npos);
}

}  // namespace
}  // namespace sonarik::web
