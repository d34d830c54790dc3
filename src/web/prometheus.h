// The Prometheus text exposition format (version 0.0.4), written by hand: a
// metric family is its HELP and TYPE lines followed by its samples, each a
// name, optional labels and a value. Label values and help texts are escaped
// as the format asks and made valid UTF-8, so that any stream name a user
// typed (quotes, backslashes, line breaks) is a well-formed label value.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonarik::web {

inline constexpr const char* kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

// Label names (fixed by the program) and values (any text), in that order.
using MetricLabels = std::vector<std::pair<std::string_view, std::string_view>>;

class PrometheusText {
public:
    enum class Kind { Gauge, Counter };

    // Starts a family. name must be a valid metric name; a counter's ends in
    // "_total". Every sample up to the next Family belongs to it.
    void Family(std::string_view name, Kind kind, std::string_view help);
    // One sample of the current family.
    void Sample(const MetricLabels& labels, double value);
    void Sample(double value) { Sample({}, value); }

    const std::string& Text() const { return out_; }

private:
    std::string out_;
    std::string name_;
};

// A label value as it goes between the quotes: backslash, double quote and
// line feed escaped; bytes that are not UTF-8 become U+FFFD.
std::string EscapeLabelValue(std::string_view value);
// A help text as it goes on its line: backslash and line feed escaped,
// bytes that are not UTF-8 become U+FFFD.
std::string EscapeHelp(std::string_view help);
// A sample value: whole numbers without exponent or point, NaN, +Inf, -Inf,
// anything else in the shortest form that reads back exactly.
std::string FormatSampleValue(double v);

}  // namespace sonarik::web
