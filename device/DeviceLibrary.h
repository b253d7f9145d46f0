// Which device library the program runs on. The simulated one carries an ELF note saying so, so that a
// window can tell its user that what it shows is not a real device's.
#pragma once

#include <cstdint>

namespace kalvex {

// The note the simulated library carries: name "Voltview", this type, description "simulated".
inline constexpr char SimulatedNoteName[] = "Voltview";
inline constexpr std::uint32_t SimulatedNoteType = 1;
inline constexpr char SimulatedNoteDescription[] = "simulated";

// Whether the library that the program's device operations come from carries that note.
bool deviceLibraryIsSimulated();

} // namespace kalvex
