// A home directory of its own for tests that reach start at login: HOME in a
// temporary directory, no XDG config home, and no way to the real user's
// systemd manager. Also ScopedEnv, which restores what it changed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace sonarik::testing {

// Sets (or, with nullopt, removes) environment variables, restoring them at the end.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto& [name, old] : saved_) {
            if (old) setenv(name.c_str(), old->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, std::optional<std::string> value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// HOME in a temporary directory; no XDG config home; no way to the user's
// systemd manager: its runtime directory and bus address point nowhere, and
// systemctl is a stand-in that knows no unit.
class SandboxHome {
public:
    SandboxHome() {
        env_.Set("HOME", home_.path());
        env_.Set("XDG_CONFIG_HOME", std::nullopt);
        env_.Set("XDG_RUNTIME_DIR", home_.path());
        env_.Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        std::filesystem::create_directories(home_.path() + "/bin");
        const std::string tool = home_.path() + "/bin/systemctl";
        if (FILE* f = std::fopen(tool.c_str(), "w")) {
            std::fputs("#!/bin/sh\necho \"Unit sonarik.service does not exist.\" >&2\nexit 1\n", f);
            std::fclose(f);
        }
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        env_.Set("PATH", home_.path() + "/bin:" + (path ? path : "/usr/bin:/bin"));
    }
    const std::string& path() const { return home_.path(); }
    std::string autostartEntry() const { return home_.path() + "/.config/autostart/sonarik.desktop"; }
    ScopedEnv& env() { return env_; }

private:
    TempDir home_;
    ScopedEnv env_;
};

}  // namespace sonarik::testing
