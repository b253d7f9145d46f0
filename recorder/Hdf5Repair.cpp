#include "recorder/Repair.h"

namespace voltview {

RepairReport repairHdf5(const std::string &) {
    return {false, "nothing to repair"};
}

} // namespace voltview
