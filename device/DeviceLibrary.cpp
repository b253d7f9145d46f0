/*
 * Finds the loaded object whose segments hold the address of GetDevices and searches that object's
 * notes for the simulated mark. dl_iterate_phdr hands objects one by one to inspect, which shares
 * a Search with deviceLibraryIsSimulated through the data pointer. The answer stays false when no
 * object holds the address or its notes lack the mark.
 */
#include "device/DeviceLibrary.h"

#include "device/Kalvex.h"

#include <cstring>
#include <link.h>

namespace kalvex {

namespace {

// Rounds up to a multiple of 4, the padding assumed between a note's parts: 5 gives 8, and 8 stays
// 8.
constexpr std::size_t aligned4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

struct Search {
    std::uintptr_t operation;
    bool simulated = false;
};

bool hasSimulatedNote(const dl_phdr_info &object, const ElfW(Phdr) & segment) {
    const char *at = reinterpret_cast<const char *>(object.dlpi_addr + segment.p_vaddr);
    const char *const end = at + segment.p_memsz;
    while (static_cast<std::size_t>(end - at) >= sizeof(ElfW(Nhdr))) {
        // Copied out, so the read does not depend on how the note is aligned.
        ElfW(Nhdr) header;
        std::memcpy(&header, at, sizeof header);
        const char *name = at + sizeof header;
        const char *description = name + aligned4(header.n_namesz);
        if (description + header.n_descsz > end)
            return false;
        // Sizes are compared before contents, so memcmp stays within this note.
        if (header.n_type == SimulatedNoteType && header.n_namesz == sizeof SimulatedNoteName &&
            std::memcmp(name, SimulatedNoteName, sizeof SimulatedNoteName) == 0 &&
            header.n_descsz == sizeof SimulatedNoteDescription &&
            std::memcmp(description, SimulatedNoteDescription, sizeof SimulatedNoteDescription) == 0)
            return true;
        at = description + aligned4(header.n_descsz);
    }
    return false;
}

int inspect(dl_phdr_info *object, std::size_t, void *data) {
    Search &search = *static_cast<Search *>(data);
    bool holdsOperation = false;
    for (int i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = object->dlpi_phdr[i];
        const std::uintptr_t start = object->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && search.operation >= start &&
            search.operation < start + segment.p_memsz)
            holdsOperation = true;
    }
    if (!holdsOperation)
        return 0;
    for (int i = 0; i < object->dlpi_phnum; ++i)
        if (object->dlpi_phdr[i].p_type == PT_NOTE && hasSimulatedNote(*object, object->dlpi_phdr[i]))
            search.simulated = true;
    // The nonzero return stops the walk: no later object can hold the same address.
    return 1;
}

} // namespace

bool deviceLibraryIsSimulated() {
    Search search{reinterpret_cast<std::uintptr_t>(&GetDevices)};
    dl_iterate_phdr(inspect, &search);
    return search.simulated;
}

} // namespace kalvex
