// Helpers shared by the recording tests: a store in a temp directory with a
// pinned zone, instants from text, and the lines of a day file.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace sonarik::testing {

// Pins TZ for the life of the object.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneGuard() {
        unsetenv("TZ");
        tzset();
    }
};

inline Instant At(const char* rfc3339) {
    auto t = ParseRFC3339(rfc3339);
    EXPECT_TRUE(t) << rfc3339;
    return t.value_or(Instant());
}

inline std::vector<std::string> Lines(const std::string& file) {
    std::vector<std::string> out;
    auto text = ReadFile(file);
    if (!text) return out;
    size_t start = 0;
    while (start < text->size()) {
        size_t nl = text->find('\n', start);
        if (nl == std::string::npos) nl = text->size();
        out.push_back(text->substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

inline std::unique_ptr<Store> OpenStore(const std::string& dir) {
    auto s = Store::Open(dir);
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return s ? std::move(*s) : nullptr;
}

}  // namespace sonarik::testing
