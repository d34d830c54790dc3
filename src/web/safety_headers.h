// The headers that keep every answer out of other sites' frames and stop
// browsers from guessing types, and the content policy of the pages: only
// their own images, forms that post to this program, and no script but the
// inline handlers the page templates themselves carry (allowed by hash).
#pragma once

#include <string>
#include <string_view>

#include "web/http.h"

namespace sonarik::web {

// X-Frame-Options, X-Content-Type-Options and a policy that allows nothing
// but being shown at the top level; render replaces the policy of pages.
void SetSafetyHeaders(Response& w);

// The Content-Security-Policy of a page built from templateText.
std::string PagePolicy(std::string_view templateText);

}  // namespace sonarik::web
