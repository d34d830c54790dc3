// The CSV writer of the exports.
#include "web/csv.h"

#include "web/text.h"

namespace sonarik::web {

void AppendCSVField(std::string& out, std::string_view f) {
    const bool quote = !f.empty() && (f.find_first_of(",\"\r\n") != std::string_view::npos || SpaceAt(f) > 0);
    if (!quote) {
        out.append(f);
        return;
    }
    out += '"';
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
