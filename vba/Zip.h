// The few parts of the ZIP format (PKWARE's APPNOTE) that an Office Open XML file needs: the
// central directory, stored and deflated members, and zlib's own streams.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace codavel
{

struct ZipMember {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;
};

bool hasZipSignature(std::string_view bytes);

// Hands each member of the central directory to `visit`, in order; throws VbaError. One
// member at a time, so a directory of millions of members costs no more than one.
void zipDirectory(std::string_view zip, const std::function<void(ZipMember&&)>& visit);

// A member's bytes, checked against its size and CRC; one larger than `limit` is refused
// before it is inflated.
std::string zipExtract(std::string_view zip, const ZipMember& member, std::uint64_t limit);

// Inflates a zlib stream (with its header) of exactly `size` bytes.
std::string zlibInflate(std::string_view data, std::uint64_t size, std::uint64_t limit);

} // namespace codavel
