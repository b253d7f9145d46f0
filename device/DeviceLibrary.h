// Which device library the program runs on. The simulated one carries an ELF note saying so, so that a
// window can tell its user that what it shows is not a real device's.
#pragma once

#include "core/DeviceFacts.h"

namespace kalvex {

// Whether the library that the program's device operations come from carries that note.
bool deviceLibraryIsSimulated();

} // namespace kalvex
