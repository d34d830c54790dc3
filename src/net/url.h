// Web addresses the user types in (the alert webhook): whether one is an
// http or https address with a host, and its form for the log, which keeps
// none of the parts where services put their secrets.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace sonarik::net {

// Ok for an absolute http or https address with a host; else what is wrong.
Status CheckWebURL(std::string_view url);

// scheme://host[:port] of url, without user info, path, query or fragment
// (webhook addresses carry their token in any of them); "(invalid URL)" when
// url does not parse.
std::string LoggableURL(std::string_view url);

}  // namespace sonarik::net
