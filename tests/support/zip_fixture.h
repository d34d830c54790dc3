// Archives and data-directory snapshots for the restore tests: zips written
// by Python's zipfile (another writer than the program's own) from a list of
// entries, and every file's bytes under a folder, to show it unchanged.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json_writer.h"

namespace sonarik::testing {

struct ZipEntry {
    std::string name;
    std::string data;
    int64_t repeat = 1;  // data written this many times over
    int mode = 0;        // Unix st_mode with the file type; 0 leaves it to zipfile
    bool stored = false; // not compressed
    bool damage = false; // one byte of its data flipped after writing
};

// Writes the archive at path and returns path.
inline std::string MakeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    JsonWriter w;
    w.BeginArray();
    for (const ZipEntry& e : entries) {
        w.BeginObject();
        w.Key("name");
        w.String(e.name);
        w.Key("data");
        w.String(e.data);
        w.Key("repeat");
        w.Int(e.repeat);
        if (e.mode != 0) {
            w.Key("mode");
            w.Int(e.mode);
        }
        w.Key("stored");
        w.Bool(e.stored);
        w.Key("damage");
        w.Bool(e.damage);
        w.EndObject();
    }
    w.EndArray();
    const std::string plan = path + ".json";
    EXPECT_TRUE(WriteFileAtomic(plan, w.Text()));
    // Debian's interpreter, which setup.sh installs; a version manager's shim takes seconds to start.
    const std::string cmd = "/usr/bin/python3 -W ignore '" SONARIK_SOURCE_DIR "/tests/support/make_zip.py' '" + plan + "' '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::filesystem::remove(plan);
    return path;
}

// Every file's bytes and every folder under dir, by path relative to dir.
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).string();
        if (e.is_directory()) out[rel + "/"] = "";
        else if (!e.is_regular_file()) out[rel] = "<not a file>";  // never opened: a pipe would block
        else out[rel] = ReadFile(e.path().string()).value_or("<unreadable>");
    }
    return out;
}

}  // namespace sonarik::testing
