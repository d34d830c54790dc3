// The dashboard password's stored form: an Argon2id hash in libsodium's
// self-describing text ("$argon2id$v=19$m=...,t=...,p=...$salt$hash"), which a
// plain password from an older config.json can be told apart from.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace sonarik {

bool IsStoredPasswordForm(std::string_view s);
Result<std::string> HashPassword(std::string_view plain);
// Constant-time check of an offered password against the stored form.
bool VerifyPassword(std::string_view stored, std::string_view offered);

}  // namespace sonarik
