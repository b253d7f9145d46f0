// The records of a zip archive of stored entries, as the session writer appends them and its repair reads
// them back: local headers, the central directory's records and the end records, in their ZIP64 forms where
// a count or an offset outgrows the classic fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace voltview::zip {

inline constexpr std::uint32_t LocalSignature = 0x04034b50;
inline constexpr std::uint32_t CentralSignature = 0x02014b50;
inline constexpr std::uint32_t EndSignature = 0x06054b50;
inline constexpr std::uint32_t End64Signature = 0x06064b50;
inline constexpr std::uint32_t LocatorSignature = 0x07064b50;
inline constexpr std::size_t LocalHeaderSize = 30;
inline constexpr std::size_t EndSize = 22;
// The ZIP64 end record and its locator, before the classic end record.
inline constexpr std::size_t End64Size = 56 + 20;

// An MS-DOS date and time, as the headers hold them.
struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = (1 << 5) | 1; // 1980-01-01
};
DosTime dosTime(std::time_t utc);

// A stored entry: its data is `size` bytes at the end of its local header, which starts at `offset`.
struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    std::uint64_t offset = 0;
    DosTime time;
};

std::uint32_t crc(const void *data, std::size_t bytes, std::uint32_t previous = 0);

// The local header that precedes the entry's data.
void appendLocalHeader(std::string &out, const Entry &entry);
std::size_t localHeaderSize(const Entry &entry);
// The entry's record in the central directory; `wide`: with its offset in a ZIP64 field whatever its size,
// so that the record keeps its size when the offset changes.
void appendCentralRecord(std::string &out, const Entry &entry, bool wide = false);
std::size_t centralRecordSize(const Entry &entry, bool wide = false);
// The end records of a directory of `entries` records, `size` bytes at `offset`.
std::string endRecords(std::uint64_t entries, std::uint64_t offset, std::uint64_t size);
std::size_t endRecordsSize(std::uint64_t entries, std::uint64_t offset, std::uint64_t size);

// A local header read back from its first LocalHeaderSize bytes; nullopt unless it is one of a stored entry
// with its sizes in it (no data descriptor), as the writer makes them.
struct LocalHeader {
    std::uint16_t nameSize = 0;
    std::uint16_t extraSize = 0;
    Entry entry; // all but the name and the offset
};
std::optional<LocalHeader> readLocalHeader(const unsigned char *bytes);

// Where the end records at the end of a file of `fileSize` bytes say the directory is, from the file's last
// `tail` bytes (up to End64Size + EndSize of them); nullopt when they are not there whole.
struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};
std::optional<Directory> readEndRecords(std::string_view tail, std::uint64_t fileSize);

} // namespace voltview::zip
