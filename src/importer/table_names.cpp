// Hand matching of the history table names; digits are ASCII 0-9 only, and
// every name must match whole.
#include "importer/table_names.h"

namespace sonarik::importer {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Removes lit from the front of s; false when s does not start with it.
bool eat(std::string_view& s, std::string_view lit) {
    if (!s.starts_with(lit)) return false;
    s.remove_prefix(lit.size());
    return true;
}

// Removes one or more leading digits; false when there is none.
bool eatDigits(std::string_view& s) {
    std::size_t n = 0;
    while (n < s.size() && isDigit(s[n])) ++n;
    s.remove_prefix(n);
    return n > 0;
}

}  // namespace

bool IsSessionsTable(std::string_view name) {
    return eat(name, "radio") && eatDigits(name) && eat(name, "_listeners_") && eatDigits(name) && name.empty();
}

bool IsSamplesTable(std::string_view name) {
    return eat(name, "radio") && eatDigits(name) && eat(name, "_peaks") && name.empty();
}

}  // namespace sonarik::importer
