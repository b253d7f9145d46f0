// The process's simulator, on the library's side of the entry points: a test that links the entry points
// into its own program defines its own instead (one on a manual clock).
#include "simulator/Simulator.h"

#include <cstdio>
#include <cstdlib>

namespace kalvex_sim {

Simulator &processSimulator() {
    // Made once, on first use from any thread; destroyed at exit, which ends any stream still running.
    static Simulator simulator([] {
        std::string errors;
        SimConfig config = configFromEnvironment(std::getenv("KALVEX_SIM"), errors);
        if (!errors.empty())
            std::fputs(errors.c_str(), stderr);
        return config;
    }());
    return simulator;
}

} // namespace kalvex_sim
