// The text exposition writer: escaping of label values and help texts, the
// form of sample values, and the layout of a family.
#include "web/prometheus.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace sonarik::web {
namespace {

// Compares the writer's output with the exact text expected, from single strings and numbers up to
// whole families. The first two tests call the escaping and number functions directly; the last
// goes through PrometheusText, where a sample belongs to the family opened before it.
TEST(Prometheus, LabelValuesAndHelpAreEscaped) {
    struct Case {
        std::string in, label, help;
    };
    // Backslashes and line breaks are escaped in both forms, quotes in label values only. Bytes
    // that are not valid UTF-8 become U+FFFD, written EF BF BD. The literals are split before
    // "byte" because its b would otherwise be read as another hex digit.
    for (const Case& c : {
             Case{"plain", "plain", "plain"},
             Case{"Rock \"FM\"", "Rock \\\"FM\\\"", "Rock \"FM\""},
             Case{"a\\b", "a\\\\b", "a\\\\b"},
             Case{"two\nlines", "two\\nlines", "two\\nlines"},
             Case{"Café €", "Café €", "Café €"},
             Case{"bad\xff" "byte", "bad\xEF\xBF\xBD" "byte", "bad\xEF\xBF\xBD" "byte"},
             Case{"cut\xC3", "cut\xEF\xBF\xBD", "cut\xEF\xBF\xBD"},
         }) {
        EXPECT_EQ(EscapeLabelValue(c.in), c.label) << c.in;
        EXPECT_EQ(EscapeHelp(c.in), c.help) << c.in;
    }
}

TEST(Prometheus, SampleValues) {
    struct Case {
        double in;
        std::string want;
    };
    // Whole numbers such as 1797245637 must appear without exponent or decimal point, while 1e300
    // keeps its exponent.
    for (const Case& c : {Case{0, "0"}, Case{-3, "-3"}, Case{128000, "128000"}, Case{1797245637, "1797245637"},
                          Case{0.25, "0.25"}, Case{1797245637.5, "1797245637.5"}, Case{1e300, "1e+300"},
                          Case{std::numeric_limits<double>::infinity(), "+Inf"},
                          Case{-std::numeric_limits<double>::infinity(), "-Inf"}, Case{std::nan(""), "NaN"}}) {
        EXPECT_EQ(FormatSampleValue(c.in), c.want) << c.in;
    }
}

TEST(Prometheus, FamilyIsHelpTypeThenSamples) {
    PrometheusText out;
    out.Family("sonarik_polls_total", PrometheusText::Kind::Counter, "Polls.\nAll of them.");
    out.Sample({{"stream_id", "a"}, {"stream_name", "x\"y"}}, 3);
    // An empty label value is still written, as stream_name="", and a zero sample is not dropped.
    out.Sample({{"stream_id", "b"}, {"stream_name", ""}}, 0);
    out.Family("sonarik_up", PrometheusText::Kind::Gauge, "Up.");
    out.Sample(1);
    EXPECT_EQ(out.Text(),
              "# HELP sonarik_polls_total Polls.\\nAll of them.\n"
              "# TYPE sonarik_polls_total counter\n"
              "sonarik_polls_total{stream_id=\"a\",stream_name=\"x\\\"y\"} 3\n"
              "sonarik_polls_total{stream_id=\"b\",stream_name=\"\"} 0\n"
              "# HELP sonarik_up Up.\n"
              "# TYPE sonarik_up gauge\n"
              "sonarik_up 1\n");
}

}  // namespace
}  // namespace sonarik::web
