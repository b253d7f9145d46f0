/*
 * Encodes and checks the records of a zip archive of stored entries, in memory and with
 * little-endian fields; file access is left to callers. An entry has a local header before its
 * data and a central record in the directory, which repeats the shared fields and adds the entry's
 * offset. End records then say where the directory lies. Values too large for classic fields go
 * into ZIP64 forms. The size functions must agree with what the append functions and endRecords
 * produce, because callers lay out the file by them.
 */
#include "recorder/ZipFormat.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace voltview::zip {

namespace {

constexpr std::uint16_t VersionClassic = 20; // 2.0: stored entries in folders
constexpr std::uint16_t VersionZip64 = 45;
constexpr std::uint16_t MadeOnUnix = 3 << 8;
// The Unix mode sits in the upper 16 bits of the external attributes: a regular file, rw-r--r--.
constexpr std::uint32_t UnixRegularFile = 0100644u << 16;
constexpr std::uint16_t Zip64Tag = 0x0001;
constexpr std::uint32_t Most32 = 0xFFFFFFFF;
constexpr std::uint16_t Most16 = 0xFFFF;

void put16(std::string &out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}
void put32(std::string &out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}
void put64(std::string &out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value & Most32));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

// Builds the value from the last byte down, so the bytes 34 12 give 0x1234 on a host of any byte
// order.
std::uint64_t get(const unsigned char *bytes, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}
std::uint16_t get16(const unsigned char *bytes) {
    return static_cast<std::uint16_t>(get(bytes, 2));
}
std::uint32_t get32(const unsigned char *bytes) {
    return static_cast<std::uint32_t>(get(bytes, 4));
}
std::uint64_t get64(const unsigned char *bytes) {
    return get(bytes, 8);
}

// A record's offset beyond the classic field's reach goes into a ZIP64 extra field.
bool offsetNeeds64(const Entry &entry) {
    // The limit itself counts as too large: in the classic field 0xFFFFFFFF means "look in the
    // ZIP64 field".
    return entry.offset >= Most32;
}

// One value at its limit is enough, since the ZIP64 end record carries all three. The reader
// applies the same test to the classic fields to learn whether that record must exist.
bool directoryNeeds64(std::uint64_t entries, std::uint64_t offset, std::uint64_t size) {
    return entries >= Most16 || offset >= Most32 || size >= Most32;
}

} // namespace

DosTime dosTime(std::time_t utc) {
    std::tm t{};
    // A DOS date has seven bits for years since 1980, so only 1980 to 2107 fit; other times give a
    // default DosTime.
    if (!::gmtime_r(&utc, &t) || t.tm_year < 80 || t.tm_year > 80 + 127)
        return {};
    // Seconds are kept in steps of two: 13:45:30 becomes 13 << 11 | 45 << 5 | 15 = 28079.
    return {static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2)),
            static_cast<std::uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday)};
}

std::uint32_t crc(const void *data, std::size_t bytes, std::uint32_t previous) {
    const auto *from = static_cast<const Bytef *>(data);
    uLong value = previous;
    // zlib takes a 32-bit length here, so longer data goes through in parts, each continuing the
    // CRC of the last. With no bytes, `previous` comes back unchanged.
    while (bytes > 0) {
        const auto part = static_cast<uInt>(std::min<std::size_t>(bytes, std::numeric_limits<uInt>::max()));
        value = ::crc32(value, from, part);
        from += part;
        bytes -= part;
    }
    return static_cast<std::uint32_t>(value);
}

namespace {

// What a local header and a directory record both hold, in the same order: the time, the CRC, the sizes
// (stored: the same twice) and the name's length.
void putSharedFields(std::string &out, const Entry &entry) {
    put16(out, entry.time.time);
    put16(out, entry.time.date);
    put32(out, entry.crc);
    put32(out, entry.size);
    put32(out, entry.size);
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
}

} // namespace

void appendLocalHeader(std::string &out, const Entry &entry) {
    put32(out, LocalSignature);
    put16(out, VersionClassic);
    put16(out, 0); // flags: sizes and CRC here, no data descriptor after the data
    put16(out, 0); // stored
    putSharedFields(out, entry);
    put16(out, 0);
    out += entry.name;
}

std::size_t localHeaderSize(const Entry &entry) {
    return LocalHeaderSize + entry.name.size();
}

// With `wideOffset` the ZIP64 field is there even for a small offset, so the record's length
// depends on the name alone and it can later be overwritten in place with another offset.
void appendCentralRecord(std::string &out, const Entry &entry, bool wideOffset) {
    const bool wide = wideOffset || offsetNeeds64(entry);
    put32(out, CentralSignature);
    put16(out, MadeOnUnix | VersionZip64);
    put16(out, wide ? VersionZip64 : VersionClassic);
    put16(out, 0);
    put16(out, 0);
    putSharedFields(out, entry);
    // The extra field's length: a 2-byte tag, a 2-byte size and the 8-byte offset.
    put16(out, wide ? 12 : 0);
    put16(out, 0); // comment
    put16(out, 0); // disk
    put16(out, 0); // internal attributes
    put32(out, UnixRegularFile);
    put32(out, wide ? Most32 : static_cast<std::uint32_t>(entry.offset));
    out += entry.name;
    if (wide) {
        put16(out, Zip64Tag);
        put16(out, 8);
        put64(out, entry.offset);
    }
}

std::size_t centralRecordSize(const Entry &entry, bool wide) {
    return 46 + entry.name.size() + (wide || offsetNeeds64(entry) ? 12 : 0);
}

std::string endRecords(std::uint64_t entries, std::uint64_t offset, std::uint64_t size) {
    std::string out;
    // The ZIP64 record and its locator come first, as readers find them by stepping back from the
    // classic record at the file's end.
    const bool wide = directoryNeeds64(entries, offset, size);
    if (wide) {
        put32(out, End64Signature);
        put64(out, 44); // the size of the rest of the record
        put16(out, MadeOnUnix | VersionZip64);
        put16(out, VersionZip64);
        put32(out, 0); // this disk
        put32(out, 0); // the directory's disk
        put64(out, entries);
        put64(out, entries);
        put64(out, size);
        put64(out, offset);
        put32(out, LocatorSignature);
        put32(out, 0);
        put64(out, offset + size); // where the ZIP64 end record starts
        put32(out, 1);             // disks
    }
    put32(out, EndSignature);
    put16(out, 0);
    put16(out, 0);
    // Each classic field is capped on its own: 70000 entries are written as 65535 here, while a
    // small offset beside them keeps its real value.
    put16(out, static_cast<std::uint16_t>(std::min<std::uint64_t>(entries, Most16)));
    put16(out, static_cast<std::uint16_t>(std::min<std::uint64_t>(entries, Most16)));
    put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(size, Most32)));
    put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, Most32)));
    put16(out, 0); // comment
    return out;
}

std::size_t endRecordsSize(std::uint64_t entries, std::uint64_t offset, std::uint64_t size) {
    return EndSize + (directoryNeeds64(entries, offset, size) ? End64Size : 0);
}

// Needs the 30 fixed bytes of a header at `bytes`. The name and extra field are not read, only
// their lengths, which a caller needs to find the data.
std::optional<LocalHeader> readLocalHeader(const unsigned char *bytes) {
    if (get32(bytes) != LocalSignature)
        return std::nullopt;
    const std::uint16_t flags = get16(bytes + 6);
    const std::uint16_t method = get16(bytes + 8);
    const std::uint32_t compressed = get32(bytes + 18);
    const std::uint32_t size = get32(bytes + 22);
    if ((flags & 0x0009) != 0 || method != 0 || compressed != size || size == Most32)
        return std::nullopt; // encrypted, compressed, or sizes elsewhere: not an entry of ours
    LocalHeader header;
    header.entry.time = {get16(bytes + 10), get16(bytes + 12)};
    header.entry.crc = get32(bytes + 14);
    header.entry.size = size;
    header.nameSize = get16(bytes + 26);
    header.extraSize = get16(bytes + 28);
    return header;
}

// `tail` must be the last bytes of a file of `fileSize` bytes; positions in the file are worked
// out from its end.
std::optional<Directory> readEndRecords(std::string_view tail, std::uint64_t fileSize) {
    if (tail.size() < EndSize || fileSize < tail.size())
        return std::nullopt;
    const auto *end = reinterpret_cast<const unsigned char *>(tail.data() + tail.size() - EndSize);
    // The comment length must be zero, which puts the classic record at exactly the last EndSize
    // bytes and saves a search for it.
    if (get32(end) != EndSignature || get16(end + 4) != 0 || get16(end + 6) != 0 || get16(end + 20) != 0)
        return std::nullopt;
    Directory directory{get16(end + 10), get32(end + 16), get32(end + 12)};
    std::uint64_t recordsStart = fileSize - EndSize;
    if (directoryNeeds64(directory.entries, directory.offset, directory.size)) {
        if (tail.size() < EndSize + End64Size)
            return std::nullopt;
        const auto *locator = end - 20;
        const auto *end64 = locator - 56;
        recordsStart -= End64Size;
        // The locator must point at the very place where the ZIP64 record was found, just before
        // it.
        if (get32(locator) != LocatorSignature || get64(locator + 8) != recordsStart ||
            get32(end64) != End64Signature || get64(end64 + 4) != 44)
            return std::nullopt;
        directory = {get64(end64 + 32), get64(end64 + 48), get64(end64 + 40)};
    }
    // The directory has to end exactly where the end records start. Comparing the offset first
    // keeps the subtraction from wrapping below zero.
    if (directory.offset > recordsStart || recordsStart - directory.offset != directory.size)
        return std::nullopt;
    return directory;
}

} // namespace voltview::zip
