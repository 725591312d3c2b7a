// Writers for the VBA reader's tests: small and plain, each following the format document.
#include "VbaBuilder.h"

#include <algorithm>
#include <stdexcept>
#include <zlib.h>

namespace codavel::build
{

namespace
{

// Appends the low 16 bits, low byte first, and drops the rest: 0xB003 becomes the bytes 03 B0. The
// formats written here are little-endian throughout.
void put16(std::string& s, std::uint32_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8 & 0xFF));
}

void put32(std::string& s, std::uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// Overwrites four bytes in place instead of appending, for fields at fixed offsets. The string
// must already reach to at + 4.
void set32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// Packs one chunk of at most 4096 bytes into groups of a flag byte and up to eight tokens, each a
// literal byte or a two-byte copy of earlier text. The search is greedy and tries one earlier
// position per step. The chunk's header is left to compress.
std::string compressChunk(std::string_view chunk)
{
    std::string out;
    // Maps a hash of three bytes to the last position where it was seen, with -1 for none. It
    // starts empty for each chunk, since a copy may not reach back into the chunk before.
    std::vector<int> last(1 << 12, -1);
    std::size_t pos = 0;
    while (pos < chunk.size()) {
        // The flag byte comes before its tokens but is known only after them, so its place is kept
        // and the bits are set as copies are found.
        const std::size_t flagAt = out.size();
        out.push_back(0);
        for (int bit = 0; bit < 8 && pos < chunk.size(); ++bit) {
            // The split of a copy token depends on the position: the offset gets the fewest bits,
            // from 4 to 12, with which 2^bits reaches pos. At 16 that is 4, at 17 it is 5. A
            // decoder works out the same split from its own position, so it isn't stored.
            unsigned bits = 4;
            while (bits < 12 && (std::size_t { 1 } << bits) < pos)
                ++bits;
            // The other bits hold the length less 3, so the longest copy shrinks as the offset
            // widens: 4098 with 4 offset bits, 18 with 12.
            const std::size_t maxLength = (0xFFFFu >> bits) + 3;
            std::size_t length = 0, offset = 0;
            // The hash reads three bytes, and a shorter copy is not allowed, so the last two bytes
            // of a chunk can only be literals or part of an earlier match.
            if (pos + 3 <= chunk.size()) {
                const unsigned key = (static_cast<unsigned char>(chunk[pos]) * 31u * 31u
                                         + static_cast<unsigned char>(chunk[pos + 1]) * 31u
                                         + static_cast<unsigned char>(chunk[pos + 2]))
                    & 0xFFF;
                // The old position is taken before the slot is overwritten; the other way round,
                // every position would match itself.
                const int candidate = last[key];
                last[key] = static_cast<int>(pos);
                if (candidate >= 0) {
                    std::size_t n = 0;
                    // The bytes are compared because different triples can share a hash. The match
                    // may run past pos into its own output: "aaaaaa" becomes one literal and a
                    // copy of length 5 at offset 1, which works because a decoder copies byte by
                    // byte.
                    while (pos + n < chunk.size() && n < maxLength
                        && chunk[candidate + n] == chunk[pos + n])
                        ++n;
                    if (n >= 3) {
                        length = n;
                        offset = pos - static_cast<std::size_t>(candidate);
                    }
                }
            }
            if (length == 0) {
                out.push_back(chunk[pos++]);
                continue;
            }
            out[flagAt] = static_cast<char>(out[flagAt] | 1 << bit);
            // Both numbers are stored less their minimum, 1 and 3. The offset is at most pos,
            // which is at most 2^bits, so offset - 1 fits its field. Offset 1 and length 5 with 4
            // bits give 0x0002.
            put16(out, static_cast<std::uint32_t>((offset - 1) << (16 - bits) | (length - 3)));
            pos += length;
        }
    }
    return out;
}

} // namespace

// Writes the signature byte and then each chunk of 4096 bytes behind a two-byte header. "aaaaaa"
// becomes 01, 03 B0, 02 61 02 00. Empty text gives the signature alone.
std::string compress(std::string_view text)
{
    std::string out(1, '\x01');
    for (std::size_t at = 0; at < text.size(); at += 4096) {
        const std::string_view chunk = text.substr(at, 4096);
        const std::string data = compressChunk(chunk);
        if (data.size() <= 4096) {
            // The low 12 bits hold the chunk's size with its header, less 3, and the top bit marks
            // compressed data. Four bytes of data give 4 + 2 - 3 = 3, so 0xB003. The largest data
            // accepted, 4096 bytes, gives 4095 and just fits.
            put16(out, 0xB000 | static_cast<std::uint32_t>(data.size() + 2 - 3));
            out += data;
        } else if (chunk.size() == 4096) {
            // Text that grows when packed is stored raw with the top bit clear. A raw chunk is
            // exactly 4096 bytes long, so its size field is fixed.
            put16(out, 0x3000 | 4095);
            out += chunk;
        } else {
            // A raw chunk can't be shorter than 4096, so a short one that grows past the limit has
            // no valid form. 4000 bytes of literals alone would need 4000 + 500 flag bytes.
            throw std::runtime_error("compress: a short chunk that does not compress");
        }
    }
    return out;
}

// Builds a compound file in memory in three steps: flatten the tree into directory entries, count
// and assign the sectors, then write each structure at its assigned place. The nodes must live
// through the call, since entries and streams are held by pointer and view.
std::string compoundFile(const CfbNode& rootNode)
{
    constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kNone = 0xFFFFFFFF;
    // One directory entry in the making. Its index in flat is its number in the file, and child
    // and right refer to other entries by that number.
    struct Flat {
        const CfbNode* node;
        std::uint32_t child = kNone, right = kNone;
        std::uint32_t start = kEnd;
        std::uint64_t size = 0;
    };
    std::vector<Flat> flat { { &rootNode } };
    // The vector grows while it is walked, breadth first, so it is indexed afresh each time: a
    // reference into it would not survive push_back. The node pointer does, as it points into the
    // caller's tree.
    for (std::size_t i = 0; i < flat.size(); ++i) {
        const CfbNode* node = flat[i].node;
        std::uint32_t previous = kNone;
        for (const CfbNode& child : node->children) {
            const auto index = static_cast<std::uint32_t>(flat.size());
            flat.push_back({ &child });
            // The first child hangs on its parent and each later one on the sibling before it, so
            // a storage's children form a chain through right alone. The left link is written as
            // none.
            if (previous == kNone)
                flat[i].child = index;
            else
                flat[previous].right = index;
            previous = index;
        }
    }

    // Streams under 4096 bytes are packed together into the mini stream in units of 64 bytes.
    // Larger ones get whole sectors of their own later.
    std::string mini;
    std::vector<std::uint32_t> miniFat;
    std::vector<std::pair<std::size_t, std::string_view>> big;
    // Starts at 1 because entry 0 is the root, whose start and size describe the mini stream and
    // are set once that is complete.
    for (std::size_t i = 1; i < flat.size(); ++i) {
        const CfbNode& n = *flat[i].node;
        if (n.storage)
            continue;
        flat[i].size = n.data.size();
        // An empty stream takes no sector and keeps the end marker as its start.
        if (n.data.empty())
            continue;
        if (n.data.size() >= 4096) {
            big.emplace_back(i, n.data);
            continue;
        }
        // The start is a mini sector number, counted in units of 64 bytes within the mini stream,
        // not a sector of the file.
        flat[i].start = static_cast<std::uint32_t>(miniFat.size());
        const std::size_t sectors = (n.data.size() + 63) / 64;
        // Each entry names the next one and the last gets the end marker. A first stream of 100
        // bytes takes two: miniFat becomes 1, end.
        for (std::size_t s = 0; s < sectors; ++s)
            miniFat.push_back(
                s + 1 < sectors ? static_cast<std::uint32_t>(miniFat.size() + 1) : kEnd);
        mini += n.data;
        // Padding to a multiple of 64 keeps the next stream at its start times 64, in step with
        // miniFat.
        mini.resize((mini.size() + 63) / 64 * 64, '\0');
    }
    const auto sectorsOf
        = [](std::size_t bytes) { return static_cast<std::uint32_t>((bytes + 511) / 512); };
    // A directory entry is 128 bytes, so four fit in a sector; 5 entries need 2 sectors.
    const std::uint32_t dirSectors = sectorsOf(flat.size() * 128);
    const std::uint32_t miniFatSectors = sectorsOf(miniFat.size() * 4);
    const std::uint32_t miniSectors = sectorsOf(mini.size());
    std::uint32_t data = dirSectors + miniFatSectors + miniSectors;
    for (const auto& b : big)
        data += sectorsOf(b.second.size());
    std::uint32_t fatSectors = 0, difatSectors = 0;
    // The allocation table also has to cover its own sectors, so its size is repeated until it
    // stops changing. With 128 data sectors the rounds ask for 1, then 2 for 129 sectors, then 2
    // again for 130, and the loop ends.
    for (;;) {
        const std::uint32_t total = data + fatSectors + difatSectors;
        const std::uint32_t needFat = (total + 127) / 128;
        // The header lists the first 109 table sectors. Each extra list sector holds 127 more, its
        // last slot being the link to the next.
        const std::uint32_t needDifat = needFat > 109 ? (needFat - 109 + 126) / 127 : 0;
        if (needFat == fatSectors && needDifat == difatSectors)
            break;
        fatSectors = needFat;
        difatSectors = needDifat;
    }

    std::vector<std::uint32_t> fat(std::size_t { fatSectors } * 128, kFree);
    // Sectors are handed out in order from 0, the table's own first. The writing code below relies
    // on that: table sector i is simply sector i.
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < fatSectors; ++i)
        fat[next++] = 0xFFFFFFFD;
    const std::uint32_t firstDifat = next;
    for (std::uint32_t i = 0; i < difatSectors; ++i)
        fat[next++] = 0xFFFFFFFC;
    // Takes count sectors in a row and chains them. Three from sector 5 give 6, 7 and the end
    // marker in slots 5 to 7. For none it returns the end marker and uses nothing. As the runs are
    // unbroken, data can be written in one piece.
    const auto allocate = [&](std::uint32_t count) {
        const std::uint32_t first = count ? next : kEnd;
        for (std::uint32_t i = 0; i < count; ++i, ++next)
            fat[next] = i + 1 < count ? next + 1 : kEnd;
        return first;
    };
    const std::uint32_t firstDir = allocate(dirSectors);
    const std::uint32_t firstMiniFat = allocate(miniFatSectors);
    // The root entry carries the mini stream, and the small streams' starts count from its
    // beginning.
    flat[0].start = allocate(miniSectors);
    flat[0].size = mini.size();
    for (const auto& b : big)
        flat[b.first].start = allocate(sectorsOf(b.second.size()));

    // The header takes 512 bytes and sector 0 follows it. The zero fill also serves as padding in
    // sectors that aren't filled.
    std::string file(512 + std::size_t { next } * 512, '\0');
    file.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    std::string header;
    // Minor and major version, the byte order mark, and the two sector sizes as powers of two: 9
    // for 512 bytes and 6 for 64.
    put16(header, 0x3E);
    put16(header, 3);
    put16(header, 0xFFFE);
    put16(header, 9);
    put16(header, 6);
    file.replace(0x18, header.size(), header);
    set32(file, 0x2C, fatSectors);
    set32(file, 0x30, firstDir);
    // The size below which a reader looks in the mini stream. It must equal the limit used above
    // when the streams were sorted, or readers would follow the wrong table.
    set32(file, 0x38, 4096);
    set32(file, 0x3C, miniFatSectors ? firstMiniFat : kEnd);
    set32(file, 0x40, miniFatSectors);
    set32(file, 0x44, difatSectors ? firstDifat : kEnd);
    set32(file, 0x48, difatSectors);
    // A table sector's number equals its index, so the list counts up and fills the remaining
    // slots as free.
    for (std::uint32_t i = 0; i < 109; ++i)
        set32(file, 0x4C + i * 4, i < fatSectors ? i : kFree);
    const auto at = [](std::uint32_t sector) { return 512 + std::size_t { sector } * 512; };
    for (std::uint32_t d = 0; d < difatSectors; ++d) {
        const std::size_t base = at(firstDifat + d);
        for (std::uint32_t i = 0; i < 127; ++i) {
            // Continues after the header's 109 entries: list sector 0 starts with table sector
            // 109, list sector 1 with 236.
            const std::uint32_t fatIndex = 109 + d * 127 + i;
            set32(file, base + i * 4, fatIndex < fatSectors ? fatIndex : kFree);
        }
        set32(file, base + 508, d + 1 < difatSectors ? firstDifat + d + 1 : kEnd);
    }
    // The table lies in one piece right behind the header, so its entries can be written without
    // going through sector numbers.
    for (std::size_t i = 0; i < fat.size(); ++i)
        set32(file, 512 + i * 4, fat[i]);
    for (std::size_t i = 0; i < flat.size(); ++i) {
        const std::size_t base = at(firstDir) + i * 128;
        const CfbNode& n = *flat[i].node;
        // Names are UTF-16, low byte first, in a field of 64 bytes. At most 31 units are written,
        // which leaves room for the closing zero.
        for (std::size_t c = 0; c < n.name.size() && c < 31; ++c) {
            file[base + c * 2] = static_cast<char>(n.name[c] & 0xFF);
            file[base + c * 2 + 1] = static_cast<char>(n.name[c] >> 8);
        }
        // The length is in bytes and counts the closing zero: "dir" gives (3 + 1) * 2 = 8.
        file[base + 0x40] = static_cast<char>((std::min<std::size_t>(n.name.size(), 31) + 1) * 2);
        // Entry types: 5 for the root, 1 for a storage, 2 for a stream.
        file[base + 0x42] = static_cast<char>(i == 0 ? 5 : n.storage ? 1 : 2);
        file[base + 0x43] = 1;
        set32(file, base + 0x44, kNone);
        set32(file, base + 0x48, flat[i].right);
        set32(file, base + 0x4C, flat[i].child);
        set32(file, base + 0x74, flat[i].start);
        set32(file, base + 0x78, static_cast<std::uint32_t>(flat[i].size));
    }
    // Fills the directory's last sector up to four entries. Their links are set to none, since a
    // zero would refer to the root entry.
    for (std::size_t i = flat.size(); i < dirSectors * 4u; ++i) {
        const std::size_t base = at(firstDir) + i * 128;
        for (const std::size_t field : { 0x44, 0x48, 0x4C })
            set32(file, base + field, kNone);
    }
    for (std::size_t i = 0; i < miniFat.size(); ++i)
        set32(file, at(firstMiniFat) + i * 4, miniFat[i]);
    // Slots past the last mini sector are marked free; left at zero they would read as links to
    // mini sector 0.
    for (std::size_t i = miniFat.size(); i < miniFatSectors * 128u; ++i)
        set32(file, at(firstMiniFat) + i * 4, kFree);
    // Without small streams there is no start sector and mini is empty. Sector 0 then merely gives
    // replace a valid offset, and nothing is written.
    file.replace(at(flat[0].start == kEnd ? 0 : flat[0].start), mini.size(), mini);
    for (const auto& b : big)
        file.replace(at(flat[b.first].start), b.second.size(), b.second);
    return file;
}

namespace
{

// The record layout of the dir stream: a 16-bit id, a 32-bit length in bytes, and the data.
void record(std::string& s, std::uint16_t id, std::string_view data)
{
    put16(s, id);
    put32(s, static_cast<std::uint32_t>(data.size()));
    s += data;
}

std::string utf16(std::u16string_view text)
{
    std::string s;
    for (const char16_t c : text)
        put16(s, c);
    return s;
}

// Widens each char to one unit, which is right for ASCII only; names beyond it have to come as
// UTF-16.
std::string asciiUtf16(std::string_view text)
{
    return utf16(std::u16string(text.begin(), text.end()));
}

// The low bytes of v, lowest first: le(0x409, 4) gives 09 04 00 00 and le(0x409, 2) gives 09 04.
// Use it for up to four bytes.
std::string le(std::uint32_t v, int bytes)
{
    std::string s;
    put32(s, v);
    s.resize(static_cast<std::size_t>(bytes));
    return s;
}

// The stream's opening bytes stand for the compiled code, which the reader must skip.
constexpr std::size_t kPerformanceCache = 37;

// MS-OVBA data encryption with a fixed seed: enough for the reader to find the length.
std::string encrypt(std::string_view data)
{
    // The output starts with the seed and with version and key mixed with it: 42, 40, 18. The
    // result is the same on each call with the same data.
    const unsigned char seed = 0x42, version = 2, key = 0x5A;
    std::string out;
    out.push_back(static_cast<char>(seed));
    out.push_back(static_cast<char>(seed ^ version));
    out.push_back(static_cast<char>(seed ^ key));
    // Each byte is mixed with the plain byte before it and the encrypted byte two before it, so
    // these three start from the key and the two header bytes, and the order of the plain bytes
    // matters.
    unsigned char plainPrevious = key, encryptedPrevious = static_cast<unsigned char>(seed ^ key),
                  encryptedBefore = static_cast<unsigned char>(seed ^ version);
    // The seed decides how many filler bytes come before the length: (0x42 & 6) / 2 is 1. A reader
    // must skip as many to find the length.
    std::string plain((seed & 6) / 2, '\x07');
    plain += le(static_cast<std::uint32_t>(data.size()), 4);
    plain += data;
    for (const char c : plain) {
        const auto p = static_cast<unsigned char>(c);
        // The sum may exceed a byte and is cut back by the cast. The first filler byte gives 07 ^
        // (40 + 5A) = 07 ^ 9A = 9D in hexadecimal.
        const auto e = static_cast<unsigned char>(p ^ (encryptedBefore + plainPrevious));
        out.push_back(static_cast<char>(e));
        encryptedBefore = encryptedPrevious;
        encryptedPrevious = e;
        plainPrevious = p;
    }
    std::string hex;
    for (const char c : out) {
        const char* digits = "0123456789ABCDEF";
        // The cast comes before the shift because char may be signed, and a negative value would
        // index outside the digits.
        hex.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(digits[static_cast<unsigned char>(c) & 15]);
    }
    return hex;
}

} // namespace

// Writes the project's settings, one reference and then a group of records per module, in the
// order in which a reader walks them. The result is uncompressed; projectNodes compresses it.
std::string dirStream(const Project& p)
{
    std::string s;
    record(s, 0x0001, le(1, 4));
    record(s, 0x0002, le(0x409, 4));
    record(s, 0x0014, le(0x409, 4));
    record(s, 0x0003, le(p.codePage, 2));
    record(s, 0x0004, "VBAProject");
    record(s, 0x0005, "");
    record(s, 0x0040, "");
    record(s, 0x0006, "");
    record(s, 0x003D, "");
    record(s, 0x0007, le(0, 4));
    record(s, 0x0008, le(0, 4));
    // PROJECTVERSION: its size field says 4, six bytes follow.
    put16(s, 0x0009);
    put32(s, 4);
    s += le(1, 4) + le(2, 2);
    record(s, 0x000C, "");
    record(s, 0x003C, "");
    record(s, 0x0016, "stdole");
    record(s, 0x003E, asciiUtf16("stdole"));
    const std::string libid
        = "*\\G{00020430-0000-0000-C000-000000000046}#2.0#0#stdole2.tlb#OLE Automation";
    // The reference has a length of its own inside the record, followed by two reserved fields,
    // which the record's outer size includes.
    record(
        s, 0x000D, le(static_cast<std::uint32_t>(libid.size()), 4) + libid + le(0, 4) + le(0, 2));
    // The count comes before the modules and must match the number of groups the loop writes.
    record(s, 0x000F, le(static_cast<std::uint32_t>(p.modules.size()), 2));
    record(s, 0x0013, le(0xFFFF, 2));
    for (const Module& m : p.modules) {
        record(s, 0x0019, m.name);
        // The Unicode name is optional: a module without one has the plain name record only.
        if (!m.unicodeName.empty())
            record(s, 0x0047, utf16(m.unicodeName));
        // With sharedStream set, every module names the same stream. projectNodes makes the same
        // choice, and the two must agree or a reader would look for a stream that isn't there.
        const std::string& stream = p.sharedStream.empty() ? m.name : p.sharedStream;
        record(s, 0x001A, stream);
        record(s, 0x0032,
            m.unicodeName.empty() || !p.sharedStream.empty() ? asciiUtf16(stream)
                                                             : utf16(m.unicodeName));
        record(s, 0x001C, "");
        record(s, 0x0048, "");
        // Tells the reader where the compressed source begins, and so must equal the number of
        // filler bytes that projectNodes puts in front of it.
        record(s, 0x0031, le(kPerformanceCache, 4));
        record(s, 0x001E, le(0, 4));
        record(s, 0x002C, le(0xFFFF, 2));
        // Only a standard module gets the first id; classes, documents and forms share the second,
        // and projectStream is what tells those three apart.
        record(s, m.kind == ModuleKind::Standard ? 0x0021 : 0x0022, "");
        record(s, 0x002B, "");
    }
    record(s, 0x0010, "");
    return s;
}

// Writes the project's text stream, one line per module with a keyword for its kind, then the
// protection values in encrypted form. The lines use the plain name, also for a module that has a
// Unicode one.
std::string projectStream(const Project& p)
{
    std::string s = "ID=\"{00000000-0000-0000-0000-000000000000}\"\r\n";
    for (const Module& m : p.modules) {
        switch (m.kind) {
        case ModuleKind::Standard:
            s += "Module=" + m.name + "\r\n";
            break;
        case ModuleKind::Class:
            s += "Class=" + m.name + "\r\n";
            break;
        case ModuleKind::Document:
            s += "Document=" + m.name + "/&H00000000\r\n";
            break;
        case ModuleKind::Form:
            s += "BaseClass=" + m.name + "\r\n";
            break;
        }
    }
    s += "Name=\"VBAProject\"\r\nHelpContextID=\"0\"\r\nVersionCompatible32=\"393222000\"\r\n";
    s += "CMG=\"" + encrypt(le(0, 4)) + "\"\r\n";
    // Whether a password is set shows in the length alone: one zero byte without it, 29 bytes with
    // it. The password's own text is not written.
    s += "DPB=\"" + encrypt(p.password.empty() ? std::string(1, '\0') : std::string(29, 'h'))
        + "\"\r\n";
    s += "GC=\"" + encrypt(std::string(1, '\xFF')) + "\"\r\n\r\n[Host Extender Info]\r\n";
    s += "&H00000001={3832D640-CF90-11CF-8E43-00A0C911005A};VBE;&H00000000\r\n";
    return s;
}

// Lays out the project as a VBA storage and, beside it, the PROJECT stream. The dir stream and the
// module streams go inside the storage.
std::vector<CfbNode> projectNodes(const Project& p)
{
    CfbNode vba { u"VBA", true, {}, {} };
    vba.children.push_back({ u"dir", false, compress(dirStream(p)), {} });
    // The length is given because the bytes contain zeros, at the first of which a plain C string
    // would end.
    vba.children.push_back(
        { u"_VBA_PROJECT", false, std::string("\xCC\x61\xFF\xFF\x00\x00\x00", 7), {} });
    for (const Module& m : p.modules) {
        // The filler stands before the source, and the source is compressed on its own, so its
        // signature byte sits exactly at the offset given in the dir stream.
        std::string stream(kPerformanceCache, '\xAB');
        stream += compress(m.source);
        const std::string& ascii = p.sharedStream.empty() ? m.name : p.sharedStream;
        const std::u16string name = m.unicodeName.empty() || !p.sharedStream.empty()
            ? std::u16string(ascii.begin(), ascii.end())
            : m.unicodeName;
        vba.children.push_back({ name, false, std::move(stream), {} });
        // All modules name the shared stream, so it is written once, with the first module's
        // source.
        if (!p.sharedStream.empty())
            break;
    }
    return { std::move(vba), CfbNode { u"PROJECT", false, projectStream(p), {} } };
}

// Puts the project's nodes straight under the root, so VBA and PROJECT are at the top level of the
// resulting file.
std::string vbaProjectBin(const Project& p)
{
    CfbNode root { u"Root Entry", true, {}, projectNodes(p) };
    return compoundFile(root);
}

// Writes each entry as a local header, name and data while collecting the matching central
// directory in a second string, which is appended at the end with the closing record.
std::string zipFile(const std::vector<ZipEntry>& entries)
{
    std::string out, central;
    for (const ZipEntry& e : entries) {
        std::string data = e.data;
        if (e.deflate) {
            z_stream z {};
            // The negative window size asks for raw deflate data. A ZIP entry must not have the
            // zlib header and checksum.
            deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            // The bound is large enough for the worst case, so one call with Z_FINISH can write
            // everything. The string is cut to the real length afterwards.
            data.resize(deflateBound(&z, static_cast<uLong>(e.data.size())));
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.data.data()));
            z.avail_in = static_cast<uInt>(e.data.size());
            z.next_out = reinterpret_cast<Bytef*>(data.data());
            z.avail_out = static_cast<uInt>(data.size());
            deflate(&z, Z_FINISH);
            data.resize(z.total_out);
            deflateEnd(&z);
        }
        // The checksum is taken over the original data, not the compressed form, as a reader
        // checks it after unpacking.
        const auto crc = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        // Where this entry's local header will start. It is read before anything is appended, and
        // the central directory points back to it.
        const auto offset = static_cast<std::uint32_t>(out.size());
        // The part that the local header and the central directory have in common, written by one
        // function so that the two can't differ. It takes method 8 for deflate and 0 for stored
        // data, and both the packed and the original size.
        const auto fields = [&](std::string& s) {
            put16(s, 20);
            put16(s, 0);
            put16(s, e.deflate ? 8 : 0);
            put16(s, 0);
            // A date in the DOS format, with the day in the low five bits and the month above it:
            // 0x21 is 1 January 1980. A fixed date keeps the output the same from run to run.
            put16(s, 0x21);
            put32(s, crc);
            put32(s, static_cast<std::uint32_t>(data.size()));
            put32(s, static_cast<std::uint32_t>(e.data.size()));
            put16(s, static_cast<std::uint32_t>(e.name.size()));
            put16(s, 0);
        };
        put32(out, 0x04034b50);
        fields(out);
        out += e.name;
        out += data;
        put32(central, 0x02014b50);
        // The central header has one version field more than the local one, before the shared
        // part.
        put16(central, 20);
        fields(central);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += e.name;
    }
    // Must be read before the central directory is appended, as the closing record gives its
    // starting point.
    const auto dirOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The count appears twice, for this disk and for the whole archive, which are the same here.
    // Both are 16 bits wide.
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, dirOffset);
    put16(out, 0);
    return out;
}

// Compresses with the zlib header and checksum, unlike the raw data in zipFile. compress2 takes
// the buffer's size in size and puts the written length there, to which the result is then cut.
std::string zlibCompress(std::string_view data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
        reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 6);
    out.resize(size);
    return out;
}

// The smallest package that holds a VBA project: a content type list, a bare workbook part and the
// project under xl/vbaProject.bin. The given bytes are stored as they are, so a test can pass a
// damaged project too.
std::string workbook(const std::string& vbaProject)
{
    return zipFile({ { "[Content_Types].xml",
                         "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/"
                         "package/2006/content-types\"><Default Extension=\"bin\" "
                         "ContentType=\"application/vnd.ms-office.vbaProject\"/></Types>" },
        { "xl/workbook.xml", "<workbook/>" }, { "xl/vbaProject.bin", vbaProject } });
}

} // namespace codavel::build
