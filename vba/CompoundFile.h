// A reader of compound files ([MS-CFB]): header, FAT with its DIFAT, mini FAT, directory, and
// streams, over bytes that it does not own. Its tables and directory are taken from a budget.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Bytes.h"

namespace codavel
{

class CompoundFile
{
public:
    static constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
    // More directory entries than any project has: such a directory is refused unread.
    static constexpr std::uint64_t kMaxEntries = 65536;
    enum class Type : std::uint8_t { Empty = 0, Storage = 1, Stream = 2, Root = 5 };

    struct Entry {
        std::u16string name;
        Type type = Type::Empty;
        std::uint32_t left = kNoEntry, right = kNoEntry, child = kNoEntry;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };

    static bool hasSignature(std::string_view bytes);

    // Reads the header, the sector tables and the directory, taking what it keeps of them from
    // `budget` until it goes; throws VbaError. `bytes` and `budget` must outlive the object.
    CompoundFile(std::string_view bytes, Budget& budget);

    static constexpr std::uint32_t root() { return 0; }
    const Entry& entry(std::uint32_t index) const { return entries_[index]; }

    // The entries directly under a storage, in the directory tree's order.
    std::vector<std::uint32_t> children(std::uint32_t storage) const;
    // The child of that name (compared without regard to ASCII case, as the format does).
    std::optional<std::uint32_t> find(std::uint32_t storage, std::u16string_view name) const;

    // The whole stream; a stream larger than `limit` is refused.
    std::string read(std::uint32_t stream, std::uint64_t limit) const;

private:
    std::vector<std::uint32_t> chain(std::uint32_t start, const std::vector<std::uint32_t>& table,
        std::uint64_t count, bool untilEnd) const;
    std::string_view sector(std::uint32_t index) const;
    std::string readChain(std::uint32_t start, std::uint64_t size) const;
    void hold(std::uint64_t n);

    std::string_view bytes_;
    Taken held_;
    unsigned sectorShift_ = 9;
    std::uint32_t sectorCount_ = 0;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> miniFat_;
    std::vector<Entry> entries_;
    // The mini stream is read where it lies: these are its regular sectors.
    std::vector<std::uint32_t> ministream_;
};

} // namespace codavel
