// Writers of the formats the VBA reader takes, for tests, fuzz seeds and the benchmark's
// workbook: MS-OVBA compression, `dir` and PROJECT streams, compound files and ZIP files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VbaProject.h"

namespace codavel::build
{

// A valid compressed container of `text` (copy tokens where the text repeats itself).
std::string compress(std::string_view text);

struct CfbNode {
    std::u16string name;
    bool storage = false;
    std::string data; // a stream's bytes
    std::vector<CfbNode> children;
};

// A version 3 compound file (512-byte sectors) of the root's children. The FAT sectors come
// first, so the FAT entry of sector i is at byte 512 + 4 i.
std::string compoundFile(const CfbNode& root);

struct Module {
    std::string name; // in the project's code page
    ModuleKind kind = ModuleKind::Standard;
    std::string source; // with its attribute lines, as the stream holds it
    std::u16string unicodeName; // written when not empty
};

struct Project {
    std::uint16_t codePage = 1252;
    std::vector<Module> modules;
    std::string password; // not empty: the PROJECT stream records a password
    std::string
        sharedStream; // not empty: every module's stream, written once with the first source
};

// The decompressed `dir` stream and the PROJECT stream of a project.
std::string dirStream(const Project& project);
std::string projectStream(const Project& project);

// The VBA storage and the PROJECT stream, as children of a storage.
std::vector<CfbNode> projectNodes(const Project& project);
// A bare vbaProject.bin.
std::string vbaProjectBin(const Project& project);

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;
};
// A ZIP file of the entries, in order.
std::string zipFile(const std::vector<ZipEntry>& entries);

// A zlib stream (header and checksum) of `data`.
std::string zlibCompress(std::string_view data);

// A minimal macro workbook around a vbaProject.bin.
std::string workbook(const std::string& vbaProject);

} // namespace codavel::build
