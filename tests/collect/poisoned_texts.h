// Texts as broken servers and players send them (a stray byte, a NUL, an
// overlong form, a surrogate, a noncharacter, a sequence cut at the end of
// the text, control characters, references to no character), each with the text the collector
// must record instead. Shared by the poll tests of every answer format.
#pragma once

#include <string>
#include <vector>

namespace sonarik::testing {

struct PoisonedText {
    std::string name;
    std::string xml;   // as an XML answer or a plain page carries it
    std::string json;  // as a JSON answer carries it, inside a string
    std::string want;  // what is recorded
    bool escaped = false;  // written with XML or JSON escapes: a plain page has none
};

inline const std::vector<PoisonedText>& PoisonedTexts() {
    using namespace std::string_literals;
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    static const std::vector<PoisonedText> cases = {
        {"invalid byte", "VLC\xFF/3.0", "VLC\xFF/3.0", "VLC" + r + "/3.0"},
        {"Latin-1 letter", "Caf\xE9 Player", "Caf\xE9 Player", "Caf" + r + " Player"},
        {"NUL", "Win\0amp/5.9"s, "Win\0amp/5.9"s, "Winamp/5.9"},
        {"overlong form of /", "Over\xC0\xAFlong", "Over\xC0\xAFlong", "Over" + r + r + "long"},
        {"surrogate", "Sur\xED\xA0\x80rogate", "Sur\xED\xA0\x80rogate", "Sur" + r + r + r + "rogate"},
        {"past U+10FFFF", "Big\xF4\x90\x80\x80", "Big\xF4\x90\x80\x80", "Big" + r + r + r + r},
        {"noncharacter U+FFFF", "Non\xEF\xBF\xBF", "Non\xEF\xBF\xBF", "Non" + r},
        {"sequence cut at the end of the text", "Cut\xE2\x82", "Cut\xE2\x82", "Cut" + r},
        {"control characters", "Esc\x1B[1m\x01\x7F\xC2\x85!", "Esc\x1B[1m\x01\x7F\xC2\x85!", "Esc[1m!"},
        {"tab kept, line breaks dropped", "Tab\tLF\nCR\r!", "Tab\tLF\nCR\r!", "Tab\tLFCR!"},
        {"references to no character", "A&#0;B&#xD800;C&#x1;D&#1114112;E", "A\\u0000B\\uD800C\\u0001D\\uDC00E",
         "AB" + r + "CD" + r + "E", true},
    };
    return cases;
}

}  // namespace sonarik::testing
