// Files compiled into the program at build time (see embed.cmake): the page
// templates under templates/, the style sheet, the logo and the flags.
#pragma once

#include <string_view>

namespace sonarik::web {

// The bytes of an embedded file by its path below src/web ("templates/dashboard.html",
// "style.css", "logo.png"); empty for an unknown name.
std::string_view EmbeddedFile(std::string_view name);
// The 20 x 15 PNG flag of a lower-case two-letter code by its file name ("de.png");
// empty when the flag set has none.
std::string_view EmbeddedFlag(std::string_view name);

}  // namespace sonarik::web
