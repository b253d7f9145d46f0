#include "recorder/Repair.h"

#include "recorder/FileDescriptor.h"
#include "recorder/WriteFailure.h"
#include "recorder/ZipFormat.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <unistd.h>
#include <vector>

namespace voltview {

namespace {

class SessionFile {
public:
    explicit SessionFile(const std::string &path) : path_(path) {
        RepairedFile opened = openForRepair(path);
        file_ = std::move(opened.descriptor);
        size_ = opened.size;
    }

    std::uint64_t size() const { return size_; }
    int fd() const { return file_.get(); }

    // `bytes` bytes at `offset`, fewer at the end of the file.
    std::string read(std::uint64_t offset, std::size_t bytes) const {
        std::string out(bytes, '\0');
        const FileDescriptor::Written read = file_.readAt(out.data(), bytes, offset);
        if (read.error != 0)
            throw WriteError(path_, std::strerror(read.error));
        out.resize(read.bytes);
        return out;
    }

    void write(const std::string &bytes, std::uint64_t offset) const {
        if (const int error = file_.writeAllAt(bytes.data(), bytes.size(), offset).error)
            throw WriteError(path_, std::strerror(error));
    }

private:
    std::string path_;
    FileDescriptor file_;
    std::uint64_t size_ = 0;
};

// The entries written whole, from the start of the file: each local header followed by all its data, which
// matches its CRC. The walk ends at the first that is not, which a kill cut, or at what follows the entries.
std::vector<zip::Entry> wholeEntries(const SessionFile &file) {
    std::vector<zip::Entry> entries;
    std::uint64_t offset = 0;
    constexpr std::size_t Block = std::size_t{1} << 20;
    while (offset + zip::LocalHeaderSize <= file.size()) {
        const std::string bytes = file.read(offset, zip::LocalHeaderSize);
        const auto header = zip::readLocalHeader(reinterpret_cast<const unsigned char *>(bytes.data()));
        if (!header)
            break;
        const std::uint64_t dataAt = offset + zip::LocalHeaderSize + header->nameSize + header->extraSize;
        const std::uint64_t end = dataAt + header->entry.size;
        if (end > file.size())
            break;
        zip::Entry entry = header->entry;
        entry.name = file.read(offset + zip::LocalHeaderSize, header->nameSize);
        entry.offset = offset;
        std::uint32_t crc = 0;
        for (std::uint64_t at = dataAt; at < end; at += Block) {
            const std::string data =
                file.read(at, static_cast<std::size_t>(std::min<std::uint64_t>(Block, end - at)));
            crc = zip::crc(data.data(), data.size(), crc);
        }
        if (crc != entry.crc || header->extraSize != 0)
            break;
        entries.push_back(std::move(entry));
        offset = end;
    }
    return entries;
}

// "analog-1-K-C": K and C; nullopt for any other name.
std::optional<std::pair<std::uint64_t, std::uint64_t>> chunkOf(const std::string &name) {
    static constexpr char prefix[] = "analog-1-";
    if (name.rfind(prefix, 0) != 0)
        return std::nullopt;
    const char *at = name.data() + sizeof prefix - 1;
    const char *end = name.data() + name.size();
    std::uint64_t channel = 0;
    std::uint64_t chunk = 0;
    const auto first = std::from_chars(at, end, channel);
    if (first.ec != std::errc() || first.ptr == end || *first.ptr != '-')
        return std::nullopt;
    const auto second = std::from_chars(first.ptr + 1, end, chunk);
    if (second.ec != std::errc() || second.ptr != end)
        return std::nullopt;
    return std::pair{channel, chunk};
}

std::uint64_t analogChannels(const std::string &metadata) {
    static constexpr char key[] = "\ntotal analog=";
    const auto at = metadata.find(key);
    if (at == std::string::npos)
        return 0;
    return std::strtoull(metadata.c_str() + at + sizeof key - 1, nullptr, 10);
}

} // namespace

// A session is whole entries from its start, but for what a kill cut or left out of the directory. The
// directory is made again of the whole entries, keeping every channel's chunks up to the last chunk that all
// channels have, so that they stay of equal length, and the file ends after it.
RepairReport repairSigrokSession(const std::string &path) {
    const SessionFile file(path);
    const std::vector<zip::Entry> found = wholeEntries(file);
    if (found.size() < 2 || found[0].name != "version" || found[1].name != "metadata")
        throw WriteError(path, file.size() == 0
                                   ? "the file is empty: not a sigrok session"
                                   : "not a sigrok session: no whole version and metadata at its start");
    const std::uint64_t channels =
        analogChannels(file.read(found[1].offset + zip::localHeaderSize(found[1]), found[1].size));
    if (channels == 0)
        throw WriteError(path, "not a sigrok session of analog channels: its metadata names none");

    std::map<std::uint64_t, std::uint64_t> channelsOfChunk;
    for (const zip::Entry &entry : found)
        if (const auto chunk = chunkOf(entry.name))
            ++channelsOfChunk[chunk->second];
    std::uint64_t wholeChunks = 0;
    while (channelsOfChunk.count(wholeChunks + 1) && channelsOfChunk[wholeChunks + 1] == channels)
        ++wholeChunks;

    // The last description is the latest: one with the run's ending, when the finish got as far as it.
    std::vector<zip::Entry> kept;
    std::optional<std::size_t> description;
    std::uint64_t samples = 0;
    std::uint64_t leftOut = 0;
    for (const zip::Entry &entry : found) {
        const auto chunk = chunkOf(entry.name);
        if (chunk && chunk->second > wholeChunks) {
            ++leftOut;
            continue;
        }
        if (entry.name == "voltview-metadata") {
            if (description) {
                kept[*description] = entry;
                continue;
            }
            description = kept.size();
        }
        if (chunk && chunk->first == 1)
            samples += entry.size / sizeof(float);
        kept.push_back(entry);
    }
    std::uint64_t dataEnd = 0;
    std::string directory;
    for (const zip::Entry &entry : kept) {
        dataEnd = std::max(dataEnd, entry.offset + zip::localHeaderSize(entry) + entry.size);
        zip::appendCentralRecord(directory, entry, entry.name == "voltview-metadata");
    }
    const std::string end = zip::endRecords(kept.size(), dataEnd, directory.size());

    // Nothing to do when the file ends with this very directory after its whole entries.
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), zip::End64Size + zip::EndSize));
    const auto current = zip::readEndRecords(file.read(file.size() - tailSize, tailSize), file.size());
    if (current && current->entries == kept.size() && current->size == directory.size() &&
        file.read(current->offset, directory.size()) == directory)
        return {false, "nothing to repair: every whole entry is in the session's directory"};

    file.write(directory + end, dataEnd);
    const std::uint64_t newSize = dataEnd + directory.size() + end.size();
    if ((newSize < file.size() && ::ftruncate(file.fd(), static_cast<off_t>(newSize)) != 0) ||
        ::fsync(file.fd()) != 0)
        throw WriteError(path, std::strerror(errno));
    std::string message = "the session's directory was made again: " + std::to_string(wholeChunks) +
                          " chunks of each of its " + std::to_string(channels) + " channels (" +
                          std::to_string(samples) + " samples a channel)";
    if (leftOut > 0)
        message +=
            ", " + std::to_string(leftOut) + " chunk entries of a chunk not all channels have left out";
    if (newSize < file.size())
        message += ", " + std::to_string(file.size() - newSize) + " bytes after them cut";
    return {true, message};
}

} // namespace voltview
