// Files compiled into the program at build time (see embed.cmake): the page
// templates under templates/, the style sheet and the logo.
#pragma once

#include <string_view>

namespace sonarik::web {

// The bytes of an embedded file by its path below src/web ("templates/dashboard.html",
// "style.css", "logo.png"); empty for an unknown name.
std::string_view EmbeddedFile(std::string_view name);

}  // namespace sonarik::web
