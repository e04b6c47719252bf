// What a harness found wrong, one line each; a run is sound when it found nothing.
#pragma once

#include <string>
#include <vector>

namespace resilience {

struct Findings {
    std::vector<std::string> faults;

    bool expect(bool holds, const std::string& what) {
        if (!holds) faults.push_back(what);
        return holds;
    }
    bool sound() const { return faults.empty(); }
    std::string text() const {
        std::string out;
        for (const auto& f : faults) out += "  " + f + "\n";
        return out;
    }
};

}  // namespace resilience
