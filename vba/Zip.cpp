// ZIP members: sizes come from the central directory (local headers may defer them to a data
// descriptor), and inflating stops at the declared size, so a member that lies about its size
// or a deflate bomb costs at most the declared size, itself under the caller's limit.
#include "Zip.h"

#include <algorithm>
#include <zlib.h>

#include "Bytes.h"

namespace codavel
{

namespace
{

// Signatures as little-endian reads give them: in the file each starts with the bytes 0x50 0x4b,
// "PK".
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kLocator64Signature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;

// Ties zlib's state to a scope, so the throws in the inflating loop still reach inflateEnd.
// Copying is deleted because two owners would end the same state twice.
struct Inflater {
    z_stream z {};
    explicit Inflater(int windowBits)
    {
        if (inflateInit2(&z, windowBits) != Z_OK)
            throw VbaError(VbaError::Kind::Damaged, "zlib を初期化できません");
    }
    ~Inflater() { inflateEnd(&z); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

// The sign of windowBits picks the format: negative for raw deflate, positive for a stream with
// zlib's header and checksum.
std::string inflateExactly(
    std::string_view data, std::uint64_t size, std::uint64_t limit, int windowBits)
{
    if (size > limit)
        throwTooLarge("ZIP のメンバー");
    Inflater inflater(windowBits);
    z_stream& z = inflater.z;
    // Set once, because inflate advances next_in itself; each round only renews avail_in. The cast
    // drops const for zlib's signature, and inflate does not write to its input.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    // Office files stay far below 4 GiB; larger input is handed over in parts.
    std::size_t inLeft = data.size();
    std::string out;
    // Deflate gives at most 1032 bytes per byte, so a size declared beyond that is not taken
    // at its word: memory then follows what inflating really gives.
    const std::uint64_t most = std::uint64_t { data.size() } * 1032 + 1024;
    // With 10 bytes of input and a declared size of 1 GiB, the buffer starts at 10 * 1032 + 1024 =
    // 11344 bytes.
    out.resize(static_cast<std::size_t>(std::min(size, most)));
    std::size_t done = 0;
    // One byte past the declared size tells a member that is longer than it says.
    char spare = 0;
    for (;;) {
        // Doubling cannot stall at zero: the buffer starts empty only when size is 0, and then
        // this branch is not taken.
        if (done == out.size() && out.size() < size)
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, out.size() * 2)));
        // A full buffer does not prove the stream has ended, as zlib may still have its end marker
        // to read. The extra round gives it one byte of room to report Z_STREAM_END.
        const bool past = done == out.size();
        z.next_out = reinterpret_cast<Bytef*>(past ? &spare : out.data() + done);
        z.avail_out
            = past ? 1 : static_cast<uInt>(std::min<std::size_t>(out.size() - done, 1u << 30));
        const uInt chunkIn = static_cast<uInt>(std::min<std::size_t>(inLeft, 1u << 30));
        z.avail_in = chunkIn;
        const uInt outBefore = z.avail_out;
        const int rc = inflate(&z, Z_NO_FLUSH);
        // avail_in now holds what zlib left unread, so only the consumed part is subtracted.
        inLeft -= chunkIn - z.avail_in;
        const std::size_t produced = outBefore - z.avail_out;
        if (past && produced > 0)
            throwDamaged("ZIP のメンバーが宣言より長いです");
        done += produced;
        if (rc == Z_STREAM_END)
            break;
        // Z_BUF_ERROR only means that no progress was possible, so it is fatal here only once the
        // input has run out too.
        if (rc == Z_BUF_ERROR && inLeft == 0 && produced == 0)
            throwDamaged("圧縮データが途中で切れています");
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throwDamaged("圧縮データが不正です");
    }
    if (done != size)
        throwDamaged("ZIP のメンバーが宣言より短いです");
    out.resize(done);
    return out;
}

} // namespace

// An archive without members begins directly with its end record, hence the second signature.
bool hasZipSignature(std::string_view bytes)
{
    return bytes.size() >= 4
        && (le32(bytes, 0) == kLocalSignature || le32(bytes, 0) == kEndSignature);
}

void zipDirectory(std::string_view zip, const std::function<void(ZipMember&&)>& visit)
{
    // The end record sits in the last 22 bytes plus a comment of up to 65535.
    if (zip.size() < 22)
        throwDamaged("ZIP の終端レコードがありません");
    std::size_t end = zip.size() - 22;
    // For a file of 100000 bytes the search runs from 99978 down to 34443.
    const std::size_t lowest = zip.size() > 22 + 65535 ? zip.size() - 22 - 65535 : 0;
    while (le32(zip, end) != kEndSignature) {
        if (end == lowest)
            throwDamaged("ZIP の終端レコードがありません");
        --end;
    }
    std::uint64_t count = le16(zip, end + 10);
    std::uint64_t dirSize = le32(zip, end + 12);
    std::uint64_t dirOffset = le32(zip, end + 16);
    // All ones in a field means that its value is in the ZIP64 record, whose 20-byte locator sits
    // right before the end record. Without a locator the values stand as they are, so exactly
    // 65535 members remains a valid count.
    if ((count == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF) && end >= 20
        && le32(zip, end - 20) == kLocator64Signature) {
        const std::uint64_t at = le64(zip, end - 20 + 8);
        // The range is checked on the 64-bit offset before the cast, which could cut it short
        // where size_t has 32 bits.
        if (!fits(at, 56, zip.size()) || le32(zip, static_cast<std::size_t>(at)) != kEnd64Signature)
            throwDamaged("ZIP64 の終端レコードが不正です");
        count = le64(zip, static_cast<std::size_t>(at) + 32);
        dirSize = le64(zip, static_cast<std::size_t>(at) + 40);
        dirOffset = le64(zip, static_cast<std::size_t>(at) + 48);
    }
    // An entry takes at least 46 bytes, so a directory of 460 bytes can hold no more than 10
    // members.
    if (!fits(dirOffset, dirSize, zip.size()) || count > dirSize / 46)
        throwDamaged("ZIP の中央ディレクトリが不正です");

    std::size_t at = static_cast<std::size_t>(dirOffset);
    const std::size_t dirEnd = static_cast<std::size_t>(dirOffset + dirSize);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Entries are held to the directory's own end, not the file's, so a wrong length cannot
        // lead the walk into the bytes after it.
        if (!fits(at, 46, dirEnd) || le32(zip, at) != kCentralSignature)
            throwDamaged("ZIP の中央ディレクトリが不正です");
        ZipMember m;
        m.flags = le16(zip, at + 8);
        m.method = le16(zip, at + 10);
        m.crc = le32(zip, at + 16);
        m.compressedSize = le32(zip, at + 20);
        m.size = le32(zip, at + 24);
        const std::size_t nameLength = le16(zip, at + 28);
        const std::size_t extraLength = le16(zip, at + 30);
        const std::size_t commentLength = le16(zip, at + 32);
        m.localOffset = le32(zip, at + 42);
        if (!fits(at + 46, nameLength + extraLength + commentLength, dirEnd))
            throwDamaged("ZIP の中央ディレクトリが不正です");
        m.name = std::string(zip.substr(at + 46, nameLength));
        // ZIP64 sizes replace, in this order, those fields that hold all ones.
        std::string_view extra = zip.substr(at + 46 + nameLength, extraLength);
        while (extra.size() >= 4) {
            const std::uint16_t tag = le16(extra, 0);
            // The length is cut to what is left, so remove_prefix below stays within the view:
            // with 10 bytes left and a stated length of 20, the field gets 6.
            const std::size_t length = std::min<std::size_t>(le16(extra, 2), extra.size() - 4);
            std::string_view field = extra.substr(4, length);
            if (tag == 0x0001) {
                // A field without all ones takes no bytes from the extra data. If only size and
                // localOffset hold all ones, the first 8 bytes go to size and the next 8 to
                // localOffset.
                for (std::uint64_t* value : { &m.size, &m.compressedSize, &m.localOffset }) {
                    if (*value != 0xFFFFFFFF)
                        continue;
                    if (field.size() < 8)
                        throwDamaged("ZIP64 の拡張フィールドが不正です");
                    *value = le64(field, 0);
                    field.remove_prefix(8);
                }
            }
            extra.remove_prefix(4 + length);
        }
        at += 46 + nameLength + extraLength + commentLength;
        // Members are handed over as they are read, so the visitor may already have seen some when
        // a later entry throws.
        visit(std::move(m));
    }
}

std::string zipExtract(std::string_view zip, const ZipMember& m, std::uint64_t limit)
{
    // Bit 0 of the flags marks an encrypted member.
    if (m.flags & 1)
        throw VbaError(VbaError::Kind::Encrypted, "ZIP のメンバーが暗号化されています");
    if (!fits(m.localOffset, 30, zip.size())
        || le32(zip, static_cast<std::size_t>(m.localOffset)) != kLocalSignature)
        throwDamaged("ZIP のローカルヘッダーが不正です");
    const std::size_t local = static_cast<std::size_t>(m.localOffset);
    // The name and extra lengths are read again from the local header, since its extra field may
    // differ in length from the central one. With the header at 100, a name of 8 and an extra of
    // 20, the data starts at 158.
    const std::uint64_t start
        = std::uint64_t { local } + 30 + le16(zip, local + 26) + le16(zip, local + 28);
    if (!fits(start, m.compressedSize, zip.size()))
        throwDamaged("ZIP のメンバーがファイルの外にあります");
    const std::string_view data
        = zip.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(m.compressedSize));
    std::string out;
    // Method 0 is stored data, copied as it is, so both sizes must agree; the limit is checked
    // before the copy.
    if (m.method == 0) {
        if (m.size != m.compressedSize)
            throwDamaged("ZIP のメンバーの大きさが一致しません");
        if (m.size > limit)
            throwTooLarge("ZIP のメンバー");
        out = std::string(data);
    } else if (m.method == 8) {
        // ZIP members hold raw deflate data without zlib's header, hence the negative window bits.
        out = inflateExactly(data, m.size, limit, -MAX_WBITS);
    } else {
        throw VbaError(VbaError::Kind::Unsupported, "ZIP の圧縮方式に対応していません");
    }
    // zlib's crc32 takes at most 4 GiB at once.
    uLong crc = crc32(0L, Z_NULL, 0);
    // For an empty member the loop does not run and crc keeps its initial 0, which the directory
    // must then state.
    for (std::size_t at = 0; at < out.size(); at += 1u << 30)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + at),
            static_cast<uInt>(std::min<std::size_t>(out.size() - at, 1u << 30)));
    if (crc != m.crc)
        throwDamaged("ZIP のメンバーの CRC が一致しません");
    return out;
}

// No CRC is passed in here: with positive window bits zlib itself checks the Adler-32 at the
// stream's end.
std::string zlibInflate(std::string_view data, std::uint64_t size, std::uint64_t limit)
{
    return inflateExactly(data, size, limit, MAX_WBITS);
}

} // namespace codavel
