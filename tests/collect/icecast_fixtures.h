// Real answers of Debian's icecast2 2.4.4 and of Icecast 2.5, kept in
// tests/collect/fixtures so that the collector's tests need nothing outside
// the repository.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace sonarik::testing {

// The fixture's bytes; a missing file fails the calling test and gives "".
inline std::string IcecastFixture(const std::string& name, const std::string& server = "icecast-2.4.4") {
    const std::string path = std::string(SONARIK_SOURCE_DIR) + "/tests/collect/fixtures/" + server + "/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << path;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace sonarik::testing
