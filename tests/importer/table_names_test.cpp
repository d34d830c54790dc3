// Which table names hold history: whole-name matches of the two patterns.
#include "importer/table_names.h"

#include <gtest/gtest.h>

namespace sonarik::importer {
namespace {

TEST(TableNames, MatchWholeNamesOfTheTwoPatterns) {
    struct Case {
        const char* name;
        bool sessions;
        bool samples;
    };
    const Case cases[] = {
        {"radio1_listeners_1", true, false},
        {"radio12_listeners_345", true, false},
        {"radio007_listeners_0", true, false},
        {"radio1_peaks", false, true},
        {"radio42_peaks", false, true},
        {"radio_listeners_1", false, false},    // station number missing
        {"radio1_listeners_", false, false},    // stream number missing
        {"radio1_listeners_1a", false, false},  // trailing text
        {"radio1_listeners_1 ", false, false},
        {"xradio1_listeners_1", false, false},  // leading text
        {"Radio1_listeners_1", false, false},   // letter case counts
        {"radio1_Listeners_1", false, false},
        {"radio1_listeners1", false, false},
        {"radio1_listeners_-1", false, false},
        {"radio_peaks", false, false},
        {"radio1_peaks_old", false, false},
        {"radio1_peak", false, false},
        {"radio1_PEAKS", false, false},
        {"radioX_peaks", false, false},
        {"radio\xd9\xa1_peaks", false, false},  // an Arabic-Indic digit is no digit here
        {"radio1_listeners_1_peaks", false, false},
        {"", false, false},
        {"ipmapping", false, false},
        {"sqlite_sequence", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSessionsTable(c.name), c.sessions) << c.name;
        EXPECT_EQ(IsSamplesTable(c.name), c.samples) << c.name;
    }
}

}  // namespace
}  // namespace sonarik::importer
