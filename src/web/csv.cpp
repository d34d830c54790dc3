// The CSV writer behind the sessions and listeners exports: quoting and the
// guard against spreadsheet formulas live here alone, so no export can leave
// them out (the rules are listed in csv.h).
#include "web/csv.h"

#include "base/text.h"

namespace sonarik::web {

namespace {

bool formulaLike(std::string_view f) {
    return !f.empty() && std::string_view("=+-@\t\r").find(f.front()) != std::string_view::npos;
}

// One pass over the field (find_first_of searches the set once per byte).
bool needsQuotes(std::string_view f) {
    for (char c : f)
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    return false;
}

}  // namespace

void AppendCSVField(std::string& out, std::string_view f) {
    const std::string_view guard = formulaLike(f) ? "'" : "";
    const bool quote = !f.empty() && (needsQuotes(f) || (guard.empty() && SpaceAt(f) > 0));
    if (!quote) {
        out.append(guard);
        out.append(f);
        return;
    }
    out += '"';
    out.append(guard);
    for (char c : f) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendCSVRecord(std::string& out, std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (std::string_view f : fields) {
        if (!first) out += ',';
        first = false;
        AppendCSVField(out, f);
    }
    out += '\n';
}

}  // namespace sonarik::web
