// The API token that scripts and scrapers send as "Authorization: Bearer":
// made from libsodium's random source and stored only as a BLAKE2b hash. The
// token carries 256 random bits, so a fast hash suffices where a password
// needs a slow one, and every scrape stays cheap.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace sonarik::web {

struct NewAPIToken {
    std::string token;   // shown once, never stored
    std::string stored;  // what config.json keeps
};
Result<NewAPIToken> MakeAPIToken();

// Whether offered is the token whose stored form is stored; constant time.
bool APITokenMatches(std::string_view stored, std::string_view offered);

}  // namespace sonarik::web
