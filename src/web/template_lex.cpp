// The lexer: splits a template into literal text and {{actions}}, trimming
// where "{{-" and "-}}" ask, and an action into tokens.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "web/template_internal.h"

namespace sonarik::web::detail {

// Works in two steps: lex cuts the whole text into literal and action items, and tokenize later
// splits the content of one action, without its braces, into tokens. lex makes one pass in which
// each round takes the literal up to the next "{{" and then the action behind it. Line numbers are
// counted along the way and travel with the items, so later stages can name the place of an error.
Result<std::vector<Item>> lex(std::string_view text) {
    std::vector<Item> items;
    int line = 1;
    size_t pos = 0;
    // Carries the "-}}" of one action over to the literal that follows it.
    bool trimNext = false;
    auto countLines = [](std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); };
    while (pos < text.size()) {
        size_t open = text.find("{{", pos);
        std::string_view literal = text.substr(pos, open == std::string_view::npos ? text.npos : open - pos);
        const int literalLine = line;
        // Counted before trimming, so newlines that are trimmed away still count in later line
        // numbers.
        line += countLines(literal);
        if (trimNext) {
            while (!literal.empty() && isSpace(literal.front())) literal.remove_prefix(1);
            trimNext = false;
        }
        // The dash trims only when a space follows it. "{{-3}}" therefore remains the number -3.
        bool trimBefore = open != std::string_view::npos && open + 3 < text.size() && text[open + 2] == '-' &&
                          isSpace(text[open + 3]);
        if (trimBefore)
            while (!literal.empty() && isSpace(literal.back())) literal.remove_suffix(1);
        if (!literal.empty()) items.push_back({Item::Text, std::string(literal), literalLine});
        if (open == std::string_view::npos) break;

        size_t i = open + (trimBefore ? 3 : 2);
        // Find the closing braces, skipping quoted strings.
        size_t close = std::string_view::npos;
        while (i + 1 < text.size()) {
            char c = text[i];
            // Braces inside a string do not close the action, as in {{f "}}"}}. A backslash skips
            // the next character too, so an escaped quote does not end the string.
            if (c == '"') {
                size_t j = i + 1;
                while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
                // With an unterminated string this lands past the end of the text. The loop then
                // stops with close unset, and the action is reported as unclosed.
                i = j + 1;
                continue;
            }
            if (c == '}' && text[i + 1] == '}') {
                close = i;
                break;
            }
            ++i;
        }
        if (close == std::string_view::npos) return Fail("line {}: unclosed action", line);
        std::string_view content = text.substr(open + (trimBefore ? 3 : 2), close - open - (trimBefore ? 3 : 2));
        // The space before the dash is required here too: in "{{x-}}" the dash stays in the
        // content and tokenize refuses it.
        if (content.size() >= 2 && content.back() == '-' && isSpace(content[content.size() - 2])) {
            content.remove_suffix(1);
            trimNext = true;
        }
        items.push_back({Item::Action, std::string(content), line});
        // Added only after the item is stored, so an action that spans lines carries the line of
        // its opening braces.
        line += countLines(text.substr(open, close + 2 - open));
        pos = close + 2;
    }
    return items;
}

// Spaces separate tokens but are not required between them: "eq.A" gives the name eq and the field
// A. The line is that of the action's start and is used only in error messages.
Result<std::vector<Token>> tokenize(std::string_view s, int line) {
    std::vector<Token> out;
    size_t i = 0;
    auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    auto readPath = [&](size_t from) {
        // ".A.B" -> "A.B"; "." -> ""
        size_t j = from;
        while (j < s.size() && (isNameChar(s[j]) || s[j] == '.')) ++j;
        return j;
    };
    while (i < s.size()) {
        char c = s[i];
        if (isSpace(c)) {
            ++i;
        } else if (c == '(') {
            out.push_back({Token::LParen, "("});
            ++i;
        } else if (c == ')') {
            out.push_back({Token::RParen, ")"});
            ++i;
        } else if (c == '.') {
            size_t end = readPath(i + 1);
            // The leading dot is dropped, so ".A.B" gives "A.B" and a lone "." gives an empty
            // path, which stands for the dot itself.
            out.push_back({Token::Field, std::string(s.substr(i + 1, end - i - 1))});
            i = end;
        } else if (c == '$') {
            size_t end = i + 1;
            // A path is read only after "$."; a bare "$" gives an empty path, meaning the root
            // itself.
            if (end < s.size() && s[end] == '.') end = readPath(end + 1);
            std::string_view p = s.substr(i + 1, end - i - 1);
            if (p.starts_with('.')) p.remove_prefix(1);
            out.push_back({Token::Var, std::string(p)});
            i = end;
        } else if (c == '"') {
            std::string value;
            size_t j = i + 1;
            for (; j < s.size() && s[j] != '"'; ++j) {
                if (s[j] == '\\' && j + 1 < s.size()) {
                    char e = s[++j];
                    // Only \n and \t are translated. Any other escaped character stands for
                    // itself, which covers the quote and the backslash.
                    value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    value += s[j];
                }
            }
            if (j >= s.size()) return Fail("line {}: unterminated string", line);
            out.push_back({Token::String, std::move(value)});
            i = j + 1;
        } else if (c == '`') {
            return Fail("line {}: raw strings (`...`) are not supported; quote with \"...\"", line);
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t j = i + 1;
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            Token t{Token::Number, std::string(s.substr(i, j - i))};
            auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), t.number);
            // from_chars reports values outside int64_t, so 9223372036854775808 is refused rather
            // than wrapped.
            if (ec != std::errc() || end != t.text.data() + t.text.size())
                return Fail("line {}: bad number {}", line, t.text);
            out.push_back(std::move(t));
            i = j;
        } else if (isNameChar(c)) {
            // A name cannot begin with a digit, because the number branch above takes digits
            // first.
            size_t j = i;
            while (j < s.size() && isNameChar(s[j])) ++j;
            out.push_back({Token::Ident, std::string(s.substr(i, j - i))});
            i = j;
        } else {
            return Fail("line {}: unexpected \"{}\" in action", line, std::string(1, c));
        }
    }
    return out;
}

}  // namespace sonarik::web::detail
