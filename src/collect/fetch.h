// Fetching through the program's HTTP client as the collector does it: the
// status and body of a GET, and the failure of a listener list cut at its
// limit.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "collect/collector.h"
#include "model/records.h"

namespace sonarik::collect {

// A GET through the collector's HTTP client, as Collector::get makes it: the
// status and, of a 200, the body; only a transport failure fails, and a
// listener list cut at its limit ("listener list larger than 256 MiB").
Result<RawResponse> fetch(const Collector& c, const Context& ctx, const std::string& url, bool auth,
                          const Stream& s, Answer answer = Answer::Page);
// Whether a get or rawGet of a listener list failed for its size: a failure
// of the poll that no other answer may stand in for.
bool isListTooLarge(const Error& e);

}  // namespace sonarik::collect
