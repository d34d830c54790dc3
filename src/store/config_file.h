// ConfigFile: config.json, the catalogue (stations and streams) and the
// settings of a data directory. It reads and parses the file, brings what it
// read up to the current rules (defaults an older file lacks, retired
// addresses, a password still in plain text), and saves it whole through an
// atomic replacement. It holds no state and no lock: the Store owns the
// configuration in memory and calls it under its own lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/records.h"

namespace sonarik {

struct Config {
    std::vector<Station> stations;
    std::vector<Stream> streams;
    Settings settings;
};

class ConfigFile {
public:
    explicit ConfigFile(const std::string& dataDir);

    const std::string& Path() const { return path_; }
    bool Exists() const;
    // The file as a Config, not yet normalised; an error names the file.
    Result<Config> Load() const;
    // Writes c whole (or not at all); a failure is also logged.
    Status Save(const Config& c) const;

    // config.json's text as a Config, not yet normalised.
    static Result<Config> Parse(std::string_view text);
    // The text Save writes.
    static std::string Encode(const Config& c);

private:
    std::string path_;
};

// Brings a Config as read from a file up to the current rules; true when a
// plain-text password was hashed, which the file must then be saved for.
bool NormaliseLoaded(Config& c);
// Brings settings changed on the pages within their bounds.
void NormaliseSettings(Settings& s);

}  // namespace sonarik
