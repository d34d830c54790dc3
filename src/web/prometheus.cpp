// PrometheusText: family headers, samples and the escaping of the text format.
#include "web/prometheus.h"

#include <cmath>

#include <fmt/format.h>

#include "base/utf8.h"

namespace sonarik::web {

namespace {

// s as valid UTF-8 with the bytes of escapable escaped by a backslash (line
// feed as "\n").
std::string escaped(std::string_view s, std::string_view escapable) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t r = 0;
        const size_t n = DecodeUTF8(s, i, r);
        if (n == 0) {
            AppendUTF8(out, U'\uFFFD');
            ++i;
            continue;
        }
        const char c = s[i];
        if (n == 1 && c == '\n') out += "\\n";
        else if (n == 1 && escapable.find(c) != std::string_view::npos) (out += '\\') += c;
        else out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) { return escaped(value, "\\\""); }

std::string EscapeHelp(std::string_view help) { return escaped(help, "\\"); }

std::string FormatSampleValue(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    // Whole numbers that a double holds exactly print as integers: counters
    // and timestamps read as they are, not as 1.7e+09.
    if (v == std::trunc(v) && std::fabs(v) < 9.007199254740992e15) return fmt::format("{}", static_cast<int64_t>(v));
    return fmt::format("{}", v);
}

void PrometheusText::Family(std::string_view name, Kind kind, std::string_view help) {
    name_ = name;
    out_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, EscapeHelp(help), name,
                        kind == Kind::Counter ? "counter" : "gauge");
}

void PrometheusText::Sample(const MetricLabels& labels, double value) {
    out_ += name_;
    if (!labels.empty()) {
        out_ += '{';
        for (size_t i = 0; i < labels.size(); ++i) {
            if (i) out_ += ',';
            out_ += fmt::format("{}=\"{}\"", labels[i].first, EscapeLabelValue(labels[i].second));
        }
        out_ += '}';
    }
    out_ += ' ';
    out_ += FormatSampleValue(value);
    out_ += '\n';
}

}  // namespace sonarik::web
