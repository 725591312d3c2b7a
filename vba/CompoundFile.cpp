// Compound files: every count, chain and offset is checked against the file's own size, and
// each chain is walked with a mark per sector, so a loop ends with an error.
#include "CompoundFile.h"

#include <algorithm>

#include "Ascii.h"
#include "Bytes.h"

namespace codavel
{

namespace
{

// Parses a compound file's tables once, in the constructor, and afterwards serves reads and
// directory lookups from them. The order there is forced: the FAT sectors must be gathered before
// chain can follow a link, the directory's chain yields the entries, and the root entry leads to
// the mini stream and its own table. Later reads turn a start sector into a sector list through
// chain, and sector cuts each piece out of the caller's bytes, which must therefore stay alive.
// Damage ends in a thrown VbaError, and the tables kept are charged to the budget first.
constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint64_t kMiniCutoff = 4096;
constexpr unsigned kMiniShift = 6;

// Bytes beyond the last whole group of four are dropped; a 512-byte sector gives 128 entries.
std::vector<std::uint32_t> tableOf(std::string_view bytes)
{
    std::vector<std::uint32_t> table(bytes.size() / 4);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = le32(bytes, i * 4);
    return table;
}

} // namespace

bool CompoundFile::hasSignature(std::string_view bytes)
{
    return bytes.substr(0, 8) == std::string_view(kSignature, 8);
}

// held_ is built before the body runs, so a throw from any check below still gives back what was
// taken from the budget.
CompoundFile::CompoundFile(std::string_view bytes, Budget& budget)
    : bytes_(bytes)
    , held_(budget)
{
    if (bytes.size() < 512 || !hasSignature(bytes))
        throwDamaged("複合ファイルのヘッダーが短すぎます");
    sectorShift_ = le16(bytes, 0x1E);
    if ((sectorShift_ != 9 && sectorShift_ != 12) || le16(bytes, 0x20) != kMiniShift)
        throwDamaged("複合ファイルのセクターの大きさが不正です");
    if (le32(bytes, 0x38) != kMiniCutoff)
        throwDamaged("複合ファイルのミニストリームの境界が不正です");
    const std::size_t sectorSize = std::size_t { 1 } << sectorShift_;
    // With 4096-byte sectors a file can pass the 512-byte check above and still lack a whole
    // header sector; without this the subtraction of 1 below would wrap.
    if (bytes.size() < sectorSize)
        throwDamaged("複合ファイルのヘッダーが短すぎます");
    // Sector 0 starts after the header sector. Only whole sectors count: every table reads a
    // fixed count of entries from its sectors.
    sectorCount_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(bytes.size() / sectorSize - 1, kMaxRegular));
    const std::size_t perSector = sectorSize / 4;

    const std::uint32_t fatCount = le32(bytes, 0x2C);
    const std::uint32_t firstDir = le32(bytes, 0x30);
    const std::uint32_t firstMini = le32(bytes, 0x3C);
    const std::uint32_t miniCount = le32(bytes, 0x40);
    std::uint32_t difat = le32(bytes, 0x44);
    const std::uint32_t difatCount = le32(bytes, 0x48);
    // Bounding the counts by the file's sectors comes before the reserve below, so a false count
    // in a small file cannot ask for a huge allocation.
    if (fatCount > sectorCount_ || difatCount > sectorCount_ || miniCount > sectorCount_)
        throwDamaged("複合ファイルのセクター数が不正です");

    std::vector<std::uint32_t> fatSectors;
    fatSectors.reserve(fatCount);
    for (std::uint32_t i = 0; i < 109 && fatSectors.size() < fatCount; ++i)
        fatSectors.push_back(le32(bytes, 0x4C + i * 4));
    std::vector<bool> seen(sectorCount_);
    const std::size_t perDifat = perSector - 1;
    // The header lists the first 109 FAT sectors; each DIFAT sector adds perSector - 1 more, its
    // last entry linking to the next. With 512-byte sectors and a fatCount of 300, that is 109
    // from the header, 127 from the first DIFAT sector and 64 from the second. The last link read
    // is never followed, so its value does not matter.
    for (std::uint32_t n = 0; fatSectors.size() < fatCount; ++n) {
        if (n >= difatCount || difat >= sectorCount_ || seen[difat])
            throwDamaged("複合ファイルの DIFAT のチェーンが不正です");
        seen[difat] = true;
        const std::string_view s = sector(difat);
        for (std::size_t i = 0; i < perDifat && fatSectors.size() < fatCount; ++i)
            fatSectors.push_back(le32(s, i * 4));
        difat = le32(s, perDifat * 4);
    }
    // FAT entries past the file's last sector lead nowhere: only the FAT sectors that cover the
    // file are kept.
    const std::size_t fatKept = std::min<std::size_t>(fatCount, sectorCount_ / perSector + 1);
    hold(fatKept * sectorSize);
    fat_.reserve(fatKept * perSector);
    for (const std::uint32_t index : fatSectors) {
        // Surplus FAT sectors are checked for range too, though their entries are not loaded.
        if (index >= sectorCount_)
            throwDamaged("複合ファイルの FAT の位置が不正です");
        if (fat_.size() < fatKept * perSector) {
            const std::vector<std::uint32_t> part = tableOf(sector(index));
            fat_.insert(fat_.end(), part.begin(), part.end());
        }
    }

    // The directory has no size of its own in version 3: its chain ends it.
    const std::size_t perDirSector = sectorSize / 128;
    const std::vector<std::uint32_t> directory
        = chain(firstDir, fat_, kMaxEntries / perDirSector, true);
    // A start that is already the end marker gives an empty chain; past this check entries_[0]
    // exists.
    if (directory.empty())
        throwDamaged("複合ファイルのディレクトリがありません");
    const std::size_t entryCount = directory.size() * perDirSector;
    // An entry and its name, at most 31 characters on the heap.
    hold(entryCount * (sizeof(Entry) + 64));
    entries_.resize(entryCount);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // With four entries to a 512-byte sector, entry 5 lies in the chain's second sector at
        // offset 128.
        const std::string_view d
            = sector(directory[i / perDirSector]).substr(i % perDirSector * 128, 128);
        Entry& e = entries_[i];
        const std::uint16_t nameBytes = le16(d, 0x40);
        if (nameBytes > 64 || nameBytes % 2 != 0)
            throwDamaged("複合ファイルの名前の長さが不正です");
        // nameBytes counts the terminating unit, which the bound leaves out: 64 gives 31
        // characters, and 0 or 2 an empty name.
        for (std::size_t c = 0; c + 2 < nameBytes; c += 2)
            e.name.push_back(static_cast<char16_t>(le16(d, c)));
        e.type = static_cast<Type>(static_cast<unsigned char>(d[0x42]));
        e.left = le32(d, 0x44);
        e.right = le32(d, 0x48);
        e.child = le32(d, 0x4C);
        e.start = le32(d, 0x74);
        // Version 3 files may leave garbage in the high half.
        e.size = sectorShift_ == 9 ? le32(d, 0x78) : le64(d, 0x78);
    }
    if (entries_[0].type != Type::Root)
        throwDamaged("複合ファイルのルートがありません");

    const std::uint64_t miniSize = entries_[0].size;
    // miniFat_ and ministream_ stay empty here, so reading a non-empty stream below the cutoff
    // fails in chain.
    if (miniSize == 0)
        return;
    // This also keeps the rounding up below from overflowing and miniSectors within sectorCount_.
    if (miniSize > std::uint64_t { sectorCount_ } << sectorShift_)
        throwDamaged("複合ファイルのミニストリームの大きさが不正です");
    const std::uint64_t miniSectors = (miniSize + sectorSize - 1) / sectorSize;
    hold(miniSectors * 4);
    ministream_ = chain(entries_[0].start, fat_, miniSectors, false);
    // Mini FAT entries past the mini stream lead nowhere, as for the FAT.
    const std::uint64_t miniEntries = (miniSize + 63) >> kMiniShift;
    const std::uint64_t miniFatUsed
        = std::min<std::uint64_t>(miniCount, (miniEntries + perSector - 1) / perSector);
    hold(miniFatUsed * sectorSize);
    miniFat_.reserve(static_cast<std::size_t>(miniFatUsed * perSector));
    for (const std::uint32_t index : chain(firstMini, fat_, miniFatUsed, false)) {
        const std::vector<std::uint32_t> part = tableOf(sector(index));
        miniFat_.insert(miniFat_.end(), part.begin(), part.end());
    }
}

void CompoundFile::hold(std::uint64_t n)
{
    held_.add(n, "複合ファイルの表");
}

// The + 1 skips the header sector: with 512-byte sectors, index 3 starts at byte 2048. The result
// is always a whole sector, which read relies on for its mask.
std::string_view CompoundFile::sector(std::uint32_t index) const
{
    if (index >= sectorCount_)
        throwDamaged("複合ファイルが途中で切れています");
    return bytes_.substr(
        (std::size_t { index } + 1) << sectorShift_, std::size_t { 1 } << sectorShift_);
}

// Follows links from start and returns the sectors in order. With untilEnd the end marker stops it
// and count is the most it accepts; otherwise it stops after exactly count sectors without looking
// at the next link, so a longer chain passes and a count of 0 never examines start.
std::vector<std::uint32_t> CompoundFile::chain(std::uint32_t start,
    const std::vector<std::uint32_t>& table, std::uint64_t count, bool untilEnd) const
{
    std::vector<std::uint32_t> result;
    std::vector<bool> seen(table.size());
    std::uint32_t at = start;
    while (untilEnd ? at != kEndOfChain : result.size() < count) {
        // Only the directory's chain has no length of its own; `count` bounds it.
        if (untilEnd && result.size() == count)
            throwDamaged("複合ファイルのディレクトリが大きすぎます");
        // The range test must precede seen[at] and table[at], which are unchecked accesses.
        if (at >= table.size() || at > kMaxRegular)
            throwDamaged(at == kEndOfChain || at == kFree ? "ストリームが宣言より短いです"
                                                          : "セクターのチェーンが不正です");
        if (seen[at])
            throwDamaged("セクターのチェーンがループしています");
        seen[at] = true;
        result.push_back(at);
        at = table[at];
    }
    return result;
}

std::string CompoundFile::readChain(std::uint32_t start, std::uint64_t size) const
{
    const std::uint64_t sectorSize = std::uint64_t { 1 } << sectorShift_;
    std::string out;
    out.reserve(size);
    for (const std::uint32_t index :
        chain(start, fat_, (size + sectorSize - 1) / sectorSize, false)) {
        // The last sector is cut to what remains: 5000 bytes in 512-byte sectors take 10 sectors,
        // the last giving 392.
        const std::size_t want
            = static_cast<std::size_t>(std::min<std::uint64_t>(sectorSize, size - out.size()));
        out.append(sector(index).substr(0, want));
    }
    return out;
}

std::string CompoundFile::read(std::uint32_t stream, std::uint64_t limit) const
{
    const Entry& e = entries_.at(stream);
    if (e.size > limit)
        throwTooLarge("ストリーム");
    // Size alone decides where a stream lies: 4095 bytes are read through the mini FAT, 4096
    // through the FAT.
    if (e.size >= kMiniCutoff) {
        // Checked before readChain, which reserves the whole size up front.
        if (e.size > std::uint64_t { sectorCount_ } << sectorShift_)
            throwDamaged("ストリームの大きさがファイルより大きいです");
        return readChain(e.start, e.size);
    }
    const std::uint64_t miniSize = std::uint64_t { 1 } << kMiniShift;
    std::string out;
    out.reserve(e.size);
    for (const std::uint32_t index :
        chain(e.start, miniFat_, (e.size + miniSize - 1) / miniSize, false)) {
        const std::uint64_t at = std::uint64_t { index } << kMiniShift;
        const std::uint64_t want = std::min<std::uint64_t>(miniSize, e.size - out.size());
        // As want is at least 1 here, passing also proves that the index into ministream_ below is
        // in range.
        if (!fits(at, want, entries_[0].size))
            throwDamaged("ミニストリームが途中で切れています");
        // A mini sector never spans two regular sectors.
        const std::string_view s
            = sector(ministream_[static_cast<std::size_t>(at >> sectorShift_)]);
        // The mask works because a sector's size is a power of two: mini sector 9 starts at 576,
        // which is offset 64 in the second 512-byte sector.
        out.append(s.substr(
            static_cast<std::size_t>(at & (s.size() - 1)), static_cast<std::size_t>(want)));
    }
    return out;
}

std::vector<std::uint32_t> CompoundFile::children(std::uint32_t storage) const
{
    std::vector<std::uint32_t> result;
    std::vector<bool> seen(entries_.size());
    // In-order walk of the siblings' tree, with an explicit stack: depth is the file's choice.
    std::vector<std::uint32_t> stack;
    std::uint32_t at = entries_.at(storage).child;
    while (at != kNoEntry || !stack.empty()) {
        while (at != kNoEntry) {
            // An entry reached twice, through a loop or two parents, is refused, so the walk
            // visits no entry more than once.
            if (at >= entries_.size() || seen[at])
                throwDamaged("複合ファイルのディレクトリの木が不正です");
            seen[at] = true;
            stack.push_back(at);
            at = entries_[at].left;
        }
        at = stack.back();
        stack.pop_back();
        result.push_back(at);
        at = entries_[at].right;
    }
    return result;
}

std::optional<std::uint32_t> CompoundFile::find(
    std::uint32_t storage, std::u16string_view name) const
{
    // Searches every sibling in turn and doesn't rely on the tree being sorted; the first match
    // wins. Each call walks the tree again.
    for (const std::uint32_t index : children(storage)) {
        const std::u16string& candidate = entries_[index].name;
        // Sizes are compared first because std::equal reads as many characters from name as
        // candidate has.
        if (candidate.size() == name.size()
            && std::equal(candidate.begin(), candidate.end(), name.begin(),
                [](char16_t a, char16_t b) { return asciiUpper(a) == asciiUpper(b); }))
            return index;
    }
    return std::nullopt;
}

} // namespace codavel
