// Forgetting one listener's address: every session of it leaves the sessions
// day files (or keeps only the form the current setting stores), and the open
// sessions and live view follow. A changed day file is replaced whole through
// a temporary file and a rename, so that a crash at any moment leaves each
// file as it was or as it is meant to be, never half of each; its index, which
// holds the same addresses, is removed with it and built again when read.
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/files.h"
#include "base/ip_address.h"
#include "base/log.h"
#include "model/json.h"
#include "platform/file_replacement.h"
#include "store/store.h"

namespace sonarik {

namespace {

namespace fs = std::filesystem;

constexpr size_t kWriteBlock = 1 << 20;

// The same address, whichever way it is written ("::ffff:1.2.3.4" is 1.2.3.4).
bool sameAddress(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (auto v4 = ParseIPv4OrMapped(a)) return v4 == ParseIPv4OrMapped(b);
    auto v6 = ParseIPv6(a);
    return v6 && v6 == ParseIPv6(b);
}

}  // namespace

void Store::removeRewriteLeftovers(const std::string& dir) {
    for (const char* kind : {kSamplesDir, kSessionsDir}) {
        std::error_code ec;
        for (fs::directory_iterator it(JoinPath(dir, kind), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code rec;
            if (name.ends_with(".ndjson.tmp")) fs::remove(it->path(), rec);
        }
    }
}

Result<ForgetResult> Store::ForgetAddress(std::string_view address, bool reduce) {
    if (address.empty()) return Fail("no address given");
    std::unique_lock lock(mu_);
    const std::string mode = cfg_.settings.ListenerAddresses;
    if (reduce && mode == kAddressesFull) return Fail("addresses are kept in full: there is no other form to keep");
    const Instant now = clock_();
    const std::string today = DateText(now.Civil());
    // Today's hashes come from the day key, so that what is kept merges with
    // what is recorded now; an earlier day's key is gone (see PastDayAddresses).
    PastDayAddresses past(mode);
    auto reducer = [&](const std::string& date) -> AddressReducer {
        if (date == today) return [&](std::string_view a) { return addresses_.Reduce(mode, a, now); };
        return past.For(date);
    };
    // Keeps s (reduced) or drops it; true when it is the address's.
    auto forget = [&](Session& s, const AddressReducer& r) {
        if (!sameAddress(s.IP, address)) return false;
        if (reduce) ReduceListener(s.IP, s.Key, r);
        return true;
    };

    ForgetResult done;
    RecordParser parser;
    auto rewriteFiles = [&]() -> Status {
        for (const std::string& name : days_.NamesBefore(INT64_MAX, kSessionsDir)) {
            const std::string date = name.substr(0, 10);
            int64_t matches = 0;
            days_.WalkDay(kSessionsDir, date, [&](std::string_view line) {
                if (auto s = parser.Parse<Session>(line); s && sameAddress(s->IP, address)) ++matches;
            });
            if (matches == 0) continue;

            const std::string file = days_.PathOf(kSessionsDir, date);
            FileReplacement out = TRY(FileReplacement::Begin(file));
            const AddressReducer r = reducer(date);
            std::string block;
            Status written = Ok();
            days_.WalkDay(kSessionsDir, date, [&](std::string_view line) {
                if (!written) return;
                auto s = parser.Parse<Session>(line);
                if (s && forget(*s, r)) {
                    if (!reduce) return;
                    block += ToJSONLine(*s);
                } else {
                    block += line;
                }
                block += '\n';
                if (block.size() >= kWriteBlock) {
                    written = out.Write(block);
                    block.clear();
                }
            });
            TRY(written);
            TRY(out.Write(block));
            TRY(out.Close(/*sync=*/true));
            TRY(out.Commit());
            std::error_code ec;
            fs::remove(days_.IndexPathOf(kSessionsDir, date), ec);
            Logf("forget: {} session(s) {} in {}/{}", matches, reduce ? "reduced" : "removed", kSessionsDir, name);
            done.sessions += matches;
            done.files += 1;
        }
        return Ok();
    };
    // Files already replaced stay so when a later one fails: each is whole.
    const Status rewritten = rewriteFiles();

    const AddressReducer r = reducer(today);
    for (auto& [id, state] : live_) {
        std::erase_if(state.listeners, [&](Listener& l) {
            if (!sameAddress(l.IP, address)) return false;
            if (reduce) ReduceListener(l.IP, l.Key, r);
            return !reduce;
        });
        std::unordered_map<std::string, Session> active;
        for (auto& [key, s] : state.active) {
            const bool its = forget(s, r);
            done.sessions += its;
            if (!its || reduce) active[s.Key] = std::move(s);
        }
        state.active = std::move(active);
    }
    saveActiveSessionsLocked();
    changedLocked();
    TRY(rewritten);
    return done;
}

}  // namespace sonarik
