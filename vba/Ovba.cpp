// Decompression and the `dir` stream's records. Every record is an id, a size and that many
// bytes, save PROJECTVERSION, whose size field is followed by six bytes.
#include "Ovba.h"

#include "Bytes.h"

namespace codavel
{

namespace
{

// A compressed or raw chunk unpacks to at most this many bytes, and a raw one to exactly this
// many.
constexpr std::size_t kChunk = 4096;

// The budget limits the whole of out, including what it held before the call. Testing n > budget
// first keeps budget - n from wrapping below zero.
void requireRoom(const std::string& out, std::size_t n, std::size_t budget)
{
    if (n > budget || out.size() > budget - n)
        throwTooLarge("VBA の圧縮データ");
}

} // namespace

// Walks the chunks after the signature byte and appends to out as it goes, so a throw midway
// leaves the bytes already unpacked in out.
void decompressOvba(std::string_view in, std::string& out, std::size_t budget)
{
    if (in.empty() || in[0] != 1)
        throwDamaged("VBA の圧縮データの署名が不正です");
    std::size_t pos = 1;
    while (pos < in.size()) {
        if (in.size() - pos < 2)
            throwDamaged("VBA の圧縮データが途中で切れています");
        const std::uint16_t header = le16(in, pos);
        if ((header >> 12 & 7) != 3)
            throwDamaged("VBA の圧縮データのチャンクの署名が不正です");
        // The low 12 bits hold the chunk's full length less 3, header included: 0xB00F gives 15 +
        // 3 = 18, so 16 bytes follow the header.
        const std::size_t size = (header & 0x0FFFu) + 3;
        if (!fits(pos, size, in.size()))
            throwDamaged("VBA の圧縮データが途中で切れています");
        const std::size_t end = pos + size;
        pos += 2;
        // Copy offsets and the 4096 limit count from here, since out may already hold earlier
        // chunks.
        const std::size_t chunkStart = out.size();
        if ((header & 0x8000) == 0) {
            // A raw chunk is the two header bytes plus 4096 data bytes, so its size must be 4098.
            if (size != kChunk + 2)
                throwDamaged("VBA の非圧縮チャンクの大きさが不正です");
            requireRoom(out, kChunk, budget);
            out.append(in.substr(pos, kChunk));
            pos = end;
            continue;
        }
        while (pos < end) {
            const auto flags = static_cast<unsigned char>(in[pos++]);
            // Flag bits are used from the lowest up; the last group of a chunk may stop before all
            // eight are used.
            for (int bit = 0; bit < 8 && pos < end; ++bit) {
                const std::size_t done = out.size() - chunkStart;
                if ((flags >> bit & 1) == 0) {
                    if (done >= kChunk)
                        throwDamaged("VBA の圧縮チャンクが 4096 バイトを超えます");
                    requireRoom(out, 1, budget);
                    out.push_back(in[pos++]);
                    continue;
                }
                if (end - pos < 2)
                    throwDamaged("VBA の圧縮データが途中で切れています");
                const std::uint16_t token = le16(in, pos);
                pos += 2;
                // The split of a token between offset and length moves with the bytes done in this
                // chunk, from 4 offset bits up to 12. With 20 bytes done it takes 5, as 16 < 20 <=
                // 32; token 0x2001 is then offset 4 + 1 = 5 and length 1 + 3 = 4.
                unsigned bits = 4;
                while (bits < 12 && (std::size_t { 1 } << bits) < done)
                    ++bits;
                const std::size_t length = (token & (0xFFFFu >> bits)) + 3;
                const std::size_t offset = (token >> (16 - bits)) + 1;
                // A copy may not reach back past its own chunk, so one at the very start of a
                // chunk is refused: done is 0 and offset at least 1.
                if (offset > done || done + length > kChunk)
                    throwDamaged("VBA の圧縮データのコピーが範囲外です");
                requireRoom(out, length, budget);
                // The copy may overlap what it writes: byte by byte.
                const std::size_t from = out.size() - offset;
                // Resizing may move the buffer, so the source is kept as an index and data() is
                // taken only afterwards.
                out.resize(out.size() + length);
                char* const data = out.data();
                for (std::size_t i = 0; i < length; ++i)
                    data[from + offset + i] = data[from + i];
            }
        }
    }
}

DirInfo parseDir(std::string_view dir)
{
    DirInfo info;
    DirModule* current = nullptr;
    const auto unicode = [](std::string_view bytes) {
        std::u16string text;
        // An odd last byte is dropped.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>(le16(bytes, i)));
        return text;
    };
    std::size_t pos = 0;
    while (pos < dir.size()) {
        if (dir.size() - pos < 6)
            throwDamaged("dir ストリームが途中で切れています");
        const std::uint16_t id = le16(dir, pos);
        const std::uint32_t declared = le32(dir, pos + 2);
        const std::uint32_t size = id == 0x0009 ? 6 : declared;
        pos += 6;
        if (!fits(pos, size, dir.size()))
            throwDamaged("dir ストリームのレコードが長すぎます");
        const std::string_view data = dir.substr(pos, size);
        pos += size;
        switch (id) {
        case 0x0003: // PROJECTCODEPAGE
            if (size != 2)
                throwDamaged("dir ストリームのコードページが不正です");
            info.codePage = le16(data, 0);
            break;
        case 0x0019: // MODULENAME starts a module
            // The module count is a 16-bit field.
            if (info.modules.size() == 0xFFFF)
                throwDamaged("dir ストリームのモジュールが多すぎます");
            // Growing the vector may move its elements, but current is set anew at the same
            // moment, so it never points at an old place.
            current = &info.modules.emplace_back();
            current->name = std::string(data);
            break;
        case 0x0047: // MODULENAMEUNICODE
            if (current)
                current->unicodeName = unicode(data);
            break;
        case 0x001A: // MODULESTREAMNAME
            if (current)
                current->streamName = std::string(data);
            break;
        case 0x0032: // its Unicode form
            if (current)
                current->unicodeStreamName = unicode(data);
            break;
        case 0x0031: // MODULEOFFSET
            if (current) {
                if (size != 4)
                    throwDamaged("dir ストリームのモジュールの位置が不正です");
                current->textOffset = le32(data, 0);
            }
            break;
        case 0x0021: // MODULETYPE: procedural
            if (current)
                current->procedural = true;
            break;
        case 0x002B: // the module's terminator
            // Module records that come after this, before another MODULENAME, are ignored.
            current = nullptr;
            break;
        case 0x0010: // the stream's terminator
            return info;
        default:
            break;
        }
    }
    // A stream that ends on a record boundary without the terminator is accepted with what was
    // read.
    return info;
}

} // namespace codavel
