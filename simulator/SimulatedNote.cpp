// The note that tells a program it runs on this simulated library and not on a real device's.
#include "core/DeviceFacts.h"

#include <cstdint>

namespace {

struct SimulatedNote {
    std::uint32_t nameSize = sizeof kalvex::SimulatedNoteName;
    std::uint32_t descriptionSize = sizeof kalvex::SimulatedNoteDescription;
    std::uint32_t type = kalvex::SimulatedNoteType;
    char name[12] = "Voltview";
    char description[12] = "simulated";
};
static_assert(sizeof kalvex::SimulatedNoteName <= 12 && sizeof kalvex::SimulatedNoteDescription <= 12);

[[gnu::section(".note.voltview"), gnu::used, gnu::aligned(4)]] const SimulatedNote note{};

} // namespace
