// Text helpers shared by every module, one of each: the ASCII case-blind comparison
// (HTTP header names, XML tags, settings) and the cut of a text on a UTF-8 boundary
// (texts from stream servers are bounded before they enter a record).
#include "base/text.h"

namespace sonarik {

bool EqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view CutUTF8(std::string_view s, size_t max) {
    if (s.size() <= max) return s;
    auto continuation = [&](size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
    // A sequence is at most four bytes: never back off further, so that a run
    // of stray continuation bytes is cut like any other byte.
    size_t n = max;
    for (int back = 0; back < 3 && n > 0 && continuation(n); ++back) --n;
    if (continuation(n)) n = max;
    return s.substr(0, n);
}

}  // namespace sonarik
