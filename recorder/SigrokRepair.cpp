#include "recorder/Repair.h"

namespace voltview {

RepairReport repairSigrokSession(const std::string &) {
    return {false, "nothing to repair"};
}

} // namespace voltview
