// The memory a piece of work takes at its height: the process's highest
// resident size since the measure began (VmHWM, reset through clear_refs)
// above its resident size then. Memory freed before is handed back to the
// system first, so that work reusing it still counts.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <malloc.h>

namespace sonarik::testing {

class PeakMemory {
public:
    PeakMemory() : start_((malloc_trim(0), statusKB("VmRSS:"))) { Reset(); }
    // The height from now on, still above the resident size at the start.
    void Reset() {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
    }
    double MB() const { return static_cast<double>(statusKB("VmHWM:") - start_) / 1024.0; }

private:
    static int64_t statusKB(const char* field) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with(field)) return std::atoll(line.c_str() + std::strlen(field) + 1);
        return 0;
    }

    int64_t start_;
};

}  // namespace sonarik::testing
