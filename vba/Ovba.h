// The VBA project's own formats ([MS-OVBA]): the compression of its streams and the records
// of its `dir` stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace codavel
{

// Appends the decompressed form of a compressed container to `out`; throws VbaError when the
// container is damaged or `out` would pass `budget` bytes.
void decompressOvba(std::string_view container, std::string& out, std::size_t budget);

struct DirModule {
    std::string name; // in the project's code page
    std::u16string unicodeName; // empty when the file has no Unicode record
    std::string streamName;
    std::u16string unicodeStreamName;
    std::uint32_t textOffset = 0;
    bool procedural = false; // a standard module; otherwise class, document or form
};

struct DirInfo {
    std::uint16_t codePage = 1252;
    std::vector<DirModule> modules;
};

// Reads the decompressed `dir` stream; throws VbaError.
DirInfo parseDir(std::string_view dir);

} // namespace codavel
