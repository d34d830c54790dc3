// Starting the program when the user logs in, for the current user only and
// without administrator rights. Windows: the value Sonarik under the user's Run
// key (a scheduled task of that name is recognised and removed, never made).
// Elsewhere: the XDG autostart entry sonarik.desktop (a systemd user unit
// sonarik.service is recognised and disabled, never made).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace sonarik {

// Whether a start-up entry exists.
bool ServiceInstalled();
// Makes the entry start the running executable with args (the options it was
// started with, so that it records into the same folder on the same address
// after the next login); overwrites.
Status InstallService(const std::vector<std::string>& args);
// Removes the entry and the recognised alternative; fails only when neither could be removed.
Status UninstallService();

}  // namespace sonarik
