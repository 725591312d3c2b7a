// The VBA reader: the real workbook against its authors' exports, each container kind, and
// damaged and hostile files that must end in a clear error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CompoundFile.h"
#include "Ovba.h"
#include "VbaBuilder.h"
#include "VbaProject.h"
#include "Zip.h"

namespace codavel
{
namespace
{

namespace fs = std::filesystem;
using build::CfbNode;

// The build has to define CODAVEL_OFFICE_DATA as a string with the folder of the real Office
// files; that folder may be absent, which REQUIRE_OFFICE_DATA checks for.
const fs::path kOffice = CODAVEL_OFFICE_DATA;
const fs::path kWorkbook = kOffice / "vba-web" / "VBA-Web - Blank.xlsm";

// Binary mode keeps CR LF pairs and the bytes of containers as they are on disk. A file that
// cannot be opened gives an empty string, not an error, so callers test for existence first.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lines split at CR LF, LF or CR.
std::vector<std::string> lines(std::string_view text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        out.emplace_back(text.substr(at, end - at));
        // When no break is left, end equals the size, the comparison is with an empty tail, and at
        // moves one past the size, which ends the loop. A final break therefore adds no empty last
        // line: "a\r\n" gives one line, while "a\r\n\r\nb" gives "a", "" and "b".
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return out;
}

// An export without its VERSION ... END block and its "Attribute VB_" lines.
std::vector<std::string> exportedSource(const std::string& text)
{
    // The header block runs from a line that starts with "VERSION " to the first line that is
    // exactly "END", both dropped. Attribute lines are dropped wherever they stand, so those
    // inside procedures go too.
    std::vector<std::string> out;
    bool inHeader = false;
    for (std::string& line : lines(text)) {
        if (line.starts_with("VERSION "))
            inHeader = true;
        else if (inHeader && line == "END")
            inHeader = false;
        else if (!inHeader && !line.starts_with("Attribute VB_"))
            out.push_back(std::move(line));
    }
    return out;
}

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in a
// test's body. It also has to come before the workbook is first read.
#define REQUIRE_OFFICE_DATA()                                                                      \
    if (!fs::exists(kWorkbook))                                                                    \
    GTEST_SKIP() << "no real Office files at " << kOffice << " (../shared/data/office)"

// A compound file's streams and storages, read back into nodes to be written elsewhere.
CfbNode treeOf(const CompoundFile& cfb, std::uint32_t index)
{
    // Everything that is not a stream counts as a storage, the root included, so calling this on
    // the root copies the whole tree. The recursion is as deep as the storages are nested, and
    // each stream's bytes are copied into its node.
    const CompoundFile::Entry& e = cfb.entry(index);
    CfbNode node { e.name, e.type != CompoundFile::Type::Stream, {}, {} };
    if (node.storage)
        for (const std::uint32_t child : cfb.children(index))
            node.children.push_back(treeOf(cfb, child));
    else
        node.data = cfb.read(index, kVbaContainerBudget);
    return node;
}

// Gives an empty string when the workbook has no member of that exact name, so a caller has to
// check the result before using it.
std::string realVbaProjectBin()
{
    const std::string zip = readAll(kWorkbook);
    std::string bin;
    zipDirectory(zip, [&](ZipMember&& m) {
        if (m.name == "xl/vbaProject.bin")
            bin = zipExtract(zip, m, kVbaContainerBudget);
    });
    return bin;
}

TEST(VbaRealWorkbook, ListsEveryModuleWithItsKindInProjectOrder)
{
    REQUIRE_OFFICE_DATA();
    const VbaProject project(readAll(kWorkbook));
    EXPECT_EQ(project.codePage(), 1252);
    EXPECT_FALSE(project.passwordProtected());
    std::vector<std::pair<std::string, std::string>> listed;
    for (const VbaModule& m : project.modules())
        listed.emplace_back(displayName(m), moduleKindName(m.kind));
    // The vectors are compared in order, so a module listed in another place fails as surely as a
    // wrong kind. Other tests rely on these positions: WebHelpers is module 6, counted from 0.
    const std::vector<std::pair<std::string, std::string>> expected {
        { "ThisWorkbook", "document" }, { "Sheet1", "document" }, { "IWebAuthenticator", "class" },
        { "WebRequest", "class" }, { "WebClient", "class" }, { "WebResponse", "class" },
        { "WebHelpers", "standard" }, { "Dictionary", "class" }
    };
    EXPECT_EQ(listed, expected);
}

TEST(VbaRealWorkbook, EachModuleEqualsItsExportLineForLine)
{
    REQUIRE_OFFICE_DATA();
    VbaProject project(readAll(kWorkbook));
    int compared = 0;
    for (std::size_t i = 0; i < project.modules().size(); ++i) {
        const std::string& name = project.modules()[i].name;
        for (const char* ext : { ".bas", ".cls", ".frm" }) {
            // A module without an export under one of the three extensions is passed over
            // silently. The count after the loop is what keeps the test from passing when the
            // folder holds none of them.
            const fs::path exported = kOffice / "vba-web" / "modules" / (name + ext);
            if (!fs::exists(exported))
                continue;
            const std::string source = project.source(i);
            EXPECT_FALSE(source.starts_with("Attribute")) << name;
            EXPECT_EQ(lines(source), exportedSource(readAll(exported))) << name;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 5); // the five exports that the folder holds
}

TEST(VbaRealWorkbook, AttributesAreKeptOnRequest)
{
    REQUIRE_OFFICE_DATA();
    VbaProject project(readAll(kWorkbook));
    // With true, the attribute lines stay at the head of the source. Stripping them with
    // withoutAttributes must then give the same text as the default call, which ties the two ways
    // together.
    const std::string kept = project.source(6, true);
    EXPECT_TRUE(kept.starts_with("Attribute VB_Name = \"WebHelpers\"\r\n''\r\n"))
        << kept.substr(0, 80);
    EXPECT_EQ(std::string(withoutAttributes(kept)), project.source(6));
}

// The same project in each container the reader takes: bare, in an older workbook or
// document, and in a presentation's compressed and uncompressed embedding.
TEST(VbaRealWorkbook, EveryContainerGivesTheSameProject)
{
    REQUIRE_OFFICE_DATA();
    const std::string bin = realVbaProjectBin();
    ASSERT_FALSE(bin.empty());
    // The budget is declared before the compound file so that it outlives it: the file gives back
    // what it took when it is destroyed.
    Budget budget(kVbaContainerBudget);
    const CompoundFile cfb(bin, budget);
    const CfbNode root = treeOf(cfb, CompoundFile::root());
    // Puts the children of the bare project's root under a storage of the given name, beside a
    // main stream. Of the sizes used below, 5000 bytes lie above the 4096-byte limit for mini
    // streams and 300 below it, so both ways of storing a stream occur next to the project.
    const auto inStorage = [&](std::u16string name, std::string mainStream) {
        CfbNode file { u"Root Entry", true, {}, {} };
        file.children.push_back({ u"WordDocument", false, std::move(mainStream), {} });
        file.children.push_back({ std::move(name), true, {}, root.children });
        return build::compoundFile(file);
    };
    const auto presentation = [&](bool compressed) {
        std::string records;
        // Appends one record: an 8-byte little-endian header, then the body. The first word holds
        // verInstance in its low half and the type in its high half, the second the body's length.
        // For 0x0010 and 0x1011 the first word is 0x10110010, written as the bytes 10 00 11 10.
        const auto record
            = [&](std::uint16_t verInstance, std::uint16_t type, const std::string& body) {
                  for (const std::uint32_t v :
                      { std::uint32_t { verInstance } | std::uint32_t { type } << 16,
                          static_cast<std::uint32_t>(body.size()) })
                      for (int i = 0; i < 4; ++i)
                          records.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
                  records += body;
              };
        record(0x000F, 0x03E8, std::string(40, '\0')); // a Document container
        if (compressed) {
            // The compressed form puts the size of the unpacked project, four bytes little-endian,
            // before the zlib stream, and both count in the record's length. Instance 1, the
            // 0x0010 in the header, marks this form; the stored form has instance 0 and the bare
            // bytes.
            const std::string z = build::zlibCompress(bin);
            std::string body(4, '\0');
            for (int i = 0; i < 4; ++i)
                body[i] = static_cast<char>(bin.size() >> (8 * i) & 0xFF);
            record(0x0010, 0x1011, body + z);
        } else {
            record(0x0000, 0x1011, bin);
        }
        CfbNode file { u"Root Entry", true, {}, {} };
        file.children.push_back({ u"PowerPoint Document", false, records, {} });
        file.children.push_back({ u"Current User", false, std::string(20, '\0'), {} });
        return build::compoundFile(file);
    };
    const struct {
        const char* container;
        std::string bytes;
    } cases[] = {
        { "vbaProject.bin", bin },
        { "workbook (.xls)", inStorage(u"_VBA_PROJECT_CUR", std::string(5000, 'w')) },
        { "document (.doc)", inStorage(u"Macros", std::string(300, 'd')) },
        { "presentation, compressed (.ppt)", presentation(true) },
        { "presentation, stored (.ppt)", presentation(false) },
    };
    // The real zipped workbook is the reference, so the loop compares each other container with it
    // by module count, names, kinds and the source of module 6.
    VbaProject expected(readAll(kWorkbook));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.container);
        VbaProject project(c.bytes);
        ASSERT_EQ(project.modules().size(), expected.modules().size());
        for (std::size_t i = 0; i < project.modules().size(); ++i) {
            EXPECT_EQ(project.modules()[i].name, expected.modules()[i].name);
            EXPECT_EQ(project.modules()[i].kind, expected.modules()[i].kind);
        }
        EXPECT_EQ(project.source(6), expected.source(6));
    }
}

// Each module stands for another shape of source: ordinary code, several attribute lines,
// attributes alone, and LF breaks without a final one. Tests address the modules by position and
// expect exactly four, and the largest-directory test counts their directory entries, so a change
// here has to be carried over there.
build::Project sampleProject()
{
    build::Project p;
    p.modules = {
        { "Module1", ModuleKind::Standard,
            "Attribute VB_Name = \"Module1\"\r\nSub A()\r\n    x = 1 ' one\r\nEnd Sub\r\n", {} },
        { "Class1", ModuleKind::Class,
            "Attribute VB_Name = \"Class1\"\r\nAttribute VB_Exposed = False\r\nPublic V As "
            "Long\r\n",
            {} },
        { "ThisWorkbook", ModuleKind::Document, "Attribute VB_Name = \"ThisWorkbook\"\r\n", {} },
        { "UserForm1", ModuleKind::Form,
            "Attribute VB_Name = \"UserForm1\"\nPrivate Sub X()\nEnd Sub", {} },
    };
    return p;
}

TEST(VbaBuiltProject, KindsCodePageNamesAndSources)
{
    build::Project p = sampleProject();
    // The double-byte name has trail bytes in the ASCII range, such as 0x57 and 0x5B, so it only
    // reads rightly when lead and trail bytes are taken together. The name is expected back as
    // UTF-8, while the source keeps its code page bytes.
    p.codePage = 932;
    // "モジュール1" in code page 932, with its Unicode record.
    p.modules.push_back({ "\x83\x82\x83\x57\x83\x85\x81\x5B\x83\x8B\x31", ModuleKind::Standard,
        "Attribute VB_Name = \"x\"\r\n' \x93\xfa\x96\x7b\r\n", u"モジュール1" });
    VbaProject project(build::workbook(build::vbaProjectBin(p)));
    EXPECT_EQ(project.codePage(), 932);
    ASSERT_EQ(project.modules().size(), 5u);
    const ModuleKind kinds[] = { ModuleKind::Standard, ModuleKind::Class, ModuleKind::Document,
        ModuleKind::Form, ModuleKind::Standard };
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(project.modules()[i].kind, kinds[i]) << i;
    EXPECT_EQ(displayName(project.modules()[4]), "モジュール1");
    // The builder writes a Unicode name only when it is not empty. Without one the field stays
    // empty and displayName falls back on the name in the code page.
    EXPECT_EQ(project.modules()[0].unicodeName, "");
    EXPECT_EQ(displayName(project.modules()[0]), "Module1");
    EXPECT_EQ(project.source(0), "Sub A()\r\n    x = 1 ' one\r\nEnd Sub\r\n");
    EXPECT_EQ(project.source(1), "Public V As Long\r\n");
    EXPECT_EQ(project.source(2), ""); // only attributes
    EXPECT_EQ(project.source(3), "Private Sub X()\nEnd Sub"); // LF lines, no final break
    EXPECT_EQ(project.source(4), "' \x93\xfa\x96\x7b\r\n"); // bytes of the code page
    EXPECT_EQ(project.source(1, true), p.modules[1].source);
}

// A one-member zip rewritten with its sizes and offset in a ZIP64 extra field, as some
// writers do for every member.
std::string withZip64Fields(std::string zip)
{
    // Works on the last central directory header, hence the limit to one member. In that header
    // the compressed size is at 20, the uncompressed size at 24, the name length at 28, the extra
    // length at 30, the local header's offset at 42 and the name at 46. The header must have no
    // extra field yet, since its length is overwritten, not added to.
    const std::size_t central = zip.rfind("PK\x01\x02");
    const std::size_t nameLength = le16(zip, central + 28);
    // Field id 1 and a data length of 0x18, that is 24 bytes for three 8-byte values. The explicit
    // length 4 is needed because the literal contains zero bytes.
    std::string extra("\x01\x00\x18\x00", 4);
    // ZIP64 fixes the order of the values: uncompressed size, compressed size, offset. Each old
    // 32-bit field is read before it is filled with 0xFFFFFFFF, the mark that sends a reader to
    // the extra field. The upper four bytes are written as plain zeros because shifting a 32-bit
    // value by 32 or more is undefined.
    for (const std::size_t field : { central + 24, central + 20, central + 42 }) {
        const std::uint32_t value = le32(zip, field);
        for (int i = 0; i < 8; ++i)
            extra.push_back(static_cast<char>(i < 4 ? value >> (8 * i) & 0xFF : 0));
        for (int i = 0; i < 4; ++i)
            zip[field + i] = '\xFF';
    }
    zip[central + 30] = static_cast<char>(extra.size());
    zip.insert(central + 46 + nameLength, extra);
    // The end record is looked up after the insertion, which moved it by 28 bytes. Its directory
    // size at 12 grows by the same 28, while the directory's offset stays valid because the bytes
    // went in behind the directory's start.
    const std::size_t end = zip.rfind("PK\x05\x06");
    const std::uint32_t dirSize = le32(zip, end + 12) + static_cast<std::uint32_t>(extra.size());
    for (int i = 0; i < 4; ++i)
        zip[end + 12 + i] = static_cast<char>(dirSize >> (8 * i) & 0xFF);
    return zip;
}

TEST(VbaBuiltProject, Zip64FieldsAreRead)
{
    const std::string bin = build::vbaProjectBin(sampleProject());
    VbaProject project(withZip64Fields(build::zipFile({ { "xl/vbaProject.bin", bin, true } })));
    ASSERT_EQ(project.modules().size(), 4u);
    EXPECT_EQ(project.source(1), "Public V As Long\r\n");
}

// Bytes handed over are read as the same bytes seen in place, bare and zipped.
TEST(VbaBuiltProject, BytesTakenOverReadAsBytesSeen)
{
    const std::string bin = build::vbaProjectBin(sampleProject());
    for (const std::string& file : { bin, build::workbook(bin) }) {
        VbaProject seen(file);
        // A copy is moved in, so file itself stays intact for the project that was built from it
        // and is still read in the loop below.
        std::string given = file;
        VbaProject taken(std::move(given));
        ASSERT_EQ(taken.modules().size(), seen.modules().size());
        for (std::size_t i = 0; i < seen.modules().size(); ++i) {
            EXPECT_EQ(taken.modules()[i].name, seen.modules()[i].name);
            EXPECT_EQ(taken.source(i, true), seen.source(i, true));
        }
    }
}

TEST(VbaBuiltProject, PasswordIsFoundAndTheSourceStaysReadable)
{
    build::Project p = sampleProject();
    p.password = "secret";
    VbaProject project(build::vbaProjectBin(p));
    EXPECT_TRUE(project.passwordProtected());
    EXPECT_EQ(project.source(0), "Sub A()\r\n    x = 1 ' one\r\nEnd Sub\r\n");
}

TEST(VbaBuiltProject, LargeModulesAcrossRegularSectorsAndDifat)
{
    // Enough sectors for more than 109 FAT sectors, so the DIFAT holds some of them.
    build::Project p;
    // The changing numbers keep the text from compressing too far. Lines are about 40 bytes, so 8
    // MiB takes some 210,000 of them; beyond about 271,000 the product i * 7919 would overflow an
    // int, which matters if the size is raised.
    std::string big;
    for (int i = 0; big.size() < (std::size_t { 8 } << 20); ++i)
        big += "    Debug.Print \"line " + std::to_string(i * 7919 % 100003) + "\" ' c"
            + std::to_string(i) + "\r\n";
    p.modules = { { "Big", ModuleKind::Standard, big, {} } };
    CfbNode root { u"Root Entry", true, {}, build::projectNodes(p) };
    // One FAT sector maps 128 sectors, or 64 KiB, so the 109 that the header can list cover about
    // 6.8 MiB. The padding alone needs 96 of them and the compressed module has to supply the
    // rest; the assertion below guards this if compression gets better.
    root.children.push_back({ u"Padding", false, std::string(std::size_t { 6 } << 20, 'p'), {} });
    const std::string file = build::compoundFile(root);
    ASSERT_GT(file.size() / 512 / 128, 109u);
    VbaProject project(file);
    EXPECT_EQ(project.source(0), big);
}

// Meant for sizes below the present one; a larger size would append zero bytes instead of cutting.
std::string cut(std::string s, std::size_t size)
{
    s.resize(size);
    return s;
}

// Overwrites four bytes with the value in little-endian order. The string is taken by value, so
// the caller's file stays whole and calls can be nested to patch several fields. The four bytes
// must lie within the string.
std::string patched(std::string s, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
    return s;
}

std::uint32_t read32(const std::string& s, std::size_t at)
{
    return le32(s, at);
}

// The directory entry of the stream with this name, found by its UTF-16 name.
std::size_t entryOffset(const std::string& file, std::u16string_view name)
{
    // An entry starts with its name, so the match is also the entry's offset. The first match
    // counts, and the FAT comes before the directory: "M" is searched as 4D 00 00 00, which is
    // also a FAT link to sector 77, so a file searched for it has to stay smaller than that. Zero
    // means not found.
    std::string pattern;
    for (const char16_t c : name)
        pattern += { static_cast<char>(c & 0xFF), static_cast<char>(c >> 8) };
    pattern += std::string(2, '\0');
    const std::size_t at = file.find(pattern);
    return at == std::string::npos ? 0 : at;
}

// One module whose stream is a regular stream (4096 bytes or more) of several sectors.
std::string regularStreamProject()
{
    // The varying numbers keep the compressed text above the mini stream limit. A regular stream
    // has its own chain in the FAT, which the hostile cases need to patch a link or cut its
    // sectors.
    build::Project p;
    std::string text;
    for (int i = 0; text.size() < 20000; ++i)
        text.append("x")
            .append(std::to_string(i * 48271 % 65537))
            .append(" = ")
            .append(std::to_string(i))
            .append("\r\n");
    p.modules = { { "M", ModuleKind::Standard, text, {} } };
    return build::vbaProjectBin(p);
}

// Decompressing to far more than the budget: each 6-byte chunk gives 4096 bytes.
std::string bombContainer(std::size_t chunks)
{
    // After the signature byte, each chunk has the header 0xB003: compressed, and 3 + 3 = 6 bytes
    // long. Flag byte 0x02 announces a literal and then a copy token. Token 0x0FFC at position 1
    // means offset 1 and length 0xFFC + 3 = 4095, so "a" becomes 1 + 4095 = 4096 bytes. The
    // literal is split around "a" because it would otherwise be read as a hex digit of the escape.
    std::string s(1, '\x01');
    for (std::size_t i = 0; i < chunks; ++i)
        s += std::string("\x03\xB0\x02"
                         "a"
                         "\xFC\x0F",
            6);
    return s;
}

// A compound file of `sectors` whole sectors or more, with its header's FAT sector slots past
// the real ones pointing at sector 0 (the FAT), so that other counts can be declared.
std::string paddedProject(std::size_t sectors)
{
    CfbNode root { u"Root Entry", true, {}, build::projectNodes(sampleProject()) };
    root.children.push_back({ u"Padding", false, std::string(sectors * 512, 'p'), {} });
    std::string file = build::compoundFile(root);
    // Header field 0x2C counts the FAT sectors, and the 109 slots for their numbers start at 0x4C.
    // The real slots are left alone, so the file still reads as long as its count is unchanged.
    for (std::uint32_t i = read32(file, 0x2C); i < 109; ++i)
        file = patched(file, 0x4C + 4 * i, 0);
    return file;
}

// 110 FAT sectors declared, the last listed in a DIFAT sector that is the file's last one
// and only `tail` bytes long.
std::string difatCutShort(std::size_t tail)
{
    // The header lists 109 FAT sectors, so the 110th needs a DIFAT sector, whose start and count
    // are at 0x44 and 0x48. The padding makes the file hold at least 110 sectors, which keeps this
    // apart from the case of a count larger than the file.
    std::string file = paddedProject(110);
    // The division counts the header as well, so this is the number of the sector about to be
    // appended: a file of 101 blocks has sectors 0 to 99, and the new one is 100. With a tail of
    // 508 bytes, only the link to the next DIFAT sector, its last four bytes, is absent.
    const auto last = static_cast<std::uint32_t>(file.size() / 512 - 1);
    file = patched(patched(patched(file, 0x2C, 110), 0x44, last), 0x48, 1);
    return file + std::string(tail, '\x01');
}

// The one FAT sector moved to the file's end and cut to its first `entries` entries, which
// still cover every sector in use.
std::string fatCutShort(std::size_t entries)
{
    std::string file = build::vbaProjectBin(sampleProject());
    const auto last = static_cast<std::uint32_t>(file.size() / 512 - 1);
    // Sector 0, the FAT, starts at byte 512. With 64 entries, 256 bytes are copied, half a sector,
    // and the first slot at 0x4C is pointed to the copy. This holds only while the sample needs a
    // single FAT sector and uses no sector beyond the entries kept.
    const std::string fat = file.substr(512, entries * 4);
    return patched(file, 0x4C, last) + fat;
}

TEST(VbaHostileFiles, EndInAClearError)
{
    const std::string bin = build::vbaProjectBin(sampleProject());
    const std::string big = regularStreamProject();
    // Header field 0x30 is the directory's first sector. In a directory entry, 0x48 is the right
    // sibling, 0x74 the first sector and 0x78 the size; the patches below use these offsets.
    const std::uint32_t dirStart = read32(bin, 0x30);
    const std::size_t moduleEntry = entryOffset(big, u"M");
    const std::uint32_t moduleStart = read32(big, moduleEntry + 0x74);
    const std::size_t dirEntry = entryOffset(bin, u"dir");

    build::Project bombProject;
    bombProject.modules = { { "M", ModuleKind::Standard, "x", {} } };
    std::vector<CfbNode> bombNodes = build::projectNodes(bombProject);
    // Child 2 of the VBA storage is the module's stream, after dir and _VBA_PROJECT. The bytes
    // before the container have to match the source offset that dir records for the module. The
    // container unpacks to 16400 * 4096 = 67,174,400 bytes from fewer than 100,000, and has to
    // stay above the source budget if that is raised.
    bombNodes[0].children[2].data = std::string(37, '\0') + bombContainer(16400);

    CfbNode noVba { u"Root Entry", true, {},
        { { u"Workbook", false, std::string(100, 'w'), {} } } };
    // The contents are single letters, so the streams' names alone must be enough to tell an
    // encrypted package from a file without a project.
    CfbNode encrypted { u"Root Entry", true, {},
        { { u"EncryptionInfo", false, "x", {} }, { u"EncryptedPackage", false, "y", {} } } };
    std::string lyingZip
        = build::zipFile({ { "xl/vbaProject.bin", std::string(1 << 20, '\0'), true } });
    // Only the central directory is patched: the size at 24 and the CRC at 16. The member really
    // unpacks to 1,048,576 bytes, so 1000 is too small, and 0x7FFFFFFF must be refused for its
    // declared size.
    const std::size_t central = lyingZip.rfind("PK\x01\x02");
    const std::string smaller = patched(lyingZip, central + 24, 1000);
    const std::string bomb = patched(lyingZip, central + 24, 0x7FFFFFFF);
    const std::string badCrc = patched(lyingZip, central + 16, 0x12345678);

    using K = VbaError::Kind;
    // The loops are made through the FAT: the directory's first sector links to itself, and the
    // module's third sector links back to its second, which relies on the builder laying out
    // streams in consecutive sectors. The 5000 bytes added to a size exceed what the last sector
    // could have spare. For the sibling loop, the entry's distance from the directory's start
    // divided by 128 is its own number: 256 bytes in gives entry 2, written as its own right
    // sibling.
    const struct {
        const char* rule;
        std::string bytes;
        K kind;
    } cases[] = {
        { "a text file is no Office file", "Sub A()\r\nEnd Sub\r\n", K::NotOffice },
        { "an empty file is no Office file", "", K::NotOffice },
        { "a zip without vbaProject.bin", build::zipFile({ { "xl/workbook.xml", "<w/>", true } }),
            K::NoProject },
        { "a compound file without VBA", build::compoundFile(noVba), K::NoProject },
        { "a file-password package is encrypted", build::compoundFile(encrypted), K::Encrypted },
        { "a header cut short", cut(bin, 300), K::Damaged },
        { "a compound file cut in its sectors", cut(bin, bin.size() / 2), K::Damaged },
        { "a regular stream cut short", cut(big, big.size() - 1000), K::Damaged },
        { "a zip cut before its directory", cut(build::workbook(bin), 900), K::Damaged },
        { "a loop in the directory's chain", patched(bin, 512 + 4 * dirStart, dirStart),
            K::Damaged },
        { "a loop in a stream's chain", patched(big, 512 + 4 * (moduleStart + 2), moduleStart + 1),
            K::Damaged },
        { "a stream longer than its chain",
            patched(big, moduleEntry + 0x78, read32(big, moduleEntry + 0x78) + 5000), K::Damaged },
        { "a stream larger than the file", patched(big, moduleEntry + 0x78, 0x7FFFFFFF),
            K::TooLarge },
        { "a mini stream past the mini stream", patched(bin, dirEntry + 0x74, 5000), K::Damaged },
        { "more FAT sectors than the file has", patched(bin, 0x2C, 0x00FFFFFF), K::Damaged },
        { "a DIFAT sector cut to 4 bytes", difatCutShort(4), K::Damaged },
        { "a DIFAT sector cut to 508 bytes", difatCutShort(508), K::Damaged },
        { "a FAT sector cut short", fatCutShort(64), K::Damaged },
        { "a DIFAT chain that loops", patched(patched(patched(bin, 0x2C, 200), 0x48, 2), 0x44, 0),
            K::Damaged },
        { "a sibling tree that loops",
            patched(bin, dirEntry + 0x48, (dirEntry - read32(bin, 0x30) * 512 - 512) / 128),
            K::Damaged },
        { "a dir stream that is not compressed",
            [&] {
                std::vector<CfbNode> nodes = build::projectNodes(sampleProject());
                // The plain dir stream replaces the compressed one, so the reader meets its
                // records where a container's signature byte should be.
                nodes[0].children[0].data = build::dirStream(sampleProject());
                return build::compoundFile({ u"Root Entry", true, {}, nodes });
            }(),
            K::Damaged },
        { "a module's source over the budget",
            build::compoundFile({ u"Root Entry", true, {}, bombNodes }), K::TooLarge },
        { "a zip member longer than it says", smaller, K::Damaged },
        { "a zip member declared past the budget", bomb, K::TooLarge },
        { "a zip member with a wrong CRC", badCrc, K::Damaged },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        try {
            VbaProject project(c.bytes);
            // Opening a project may succeed although a module's stream is damaged, so the sources
            // are read as well before the case counts as accepted.
            for (std::size_t i = 0; i < project.modules().size(); ++i)
                (void)project.source(i);
            ADD_FAILURE() << "read without an error";
        } catch (const VbaError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_GT(std::string_view(e.what()).size(), 10u);
        }
    }
}

// As many modules as the format counts, all in one stream and each named in the PROJECT
// stream: listing stays linear. One more module is refused. The CTest timeout catches a slip.
TEST(VbaHostileFiles, TheLargestModuleCountIsReadAndOneMoreIsRefused)
{
    // The dir stream counts modules in 16 bits, so 0xFFFF is the most it can state and the last
    // index is 0xFFFE. Sharing one stream keeps the compound file down to a few entries, so its
    // own entry limit does not get in the way.
    build::Project p;
    p.sharedStream = "Shared";
    for (int i = 0; i < 0xFFFF; ++i)
        p.modules.push_back(
            { std::string("C").append(std::to_string(i)), ModuleKind::Class, "x", {} });
    VbaProject project(build::vbaProjectBin(p));
    ASSERT_EQ(project.modules().size(), 0xFFFFu);
    // The kind of the last module shows that the lookup in the PROJECT stream reaches the end of
    // the list.
    EXPECT_EQ(project.modules().back().kind, ModuleKind::Class);
    EXPECT_EQ(project.source(0xFFFE), "x");

    p.modules.push_back({ "One", ModuleKind::Standard, "x", {} });
    try {
        VbaProject tooMany(build::vbaProjectBin(p));
        ADD_FAILURE() << "read without an error";
    } catch (const VbaError& e) {
        EXPECT_EQ(e.kind(), VbaError::Kind::Damaged) << e.what();
    }
}

// A directory of the most entries a file may have is read; one sector more is refused before
// its entries are.
TEST(VbaHostileFiles, TheLargestDirectoryIsReadAndOneMoreSectorIsRefused)
{
    CfbNode root { u"Root Entry", true, {}, build::projectNodes(sampleProject()) };
    // The loop starts at this count so that the total is exactly kMaxEntries, and it has to follow
    // any change to sampleProject. The fillers are empty streams that cost little more than a
    // directory entry each. A 512-byte sector holds four 128-byte entries, so one entry past a
    // full directory opens a new sector.
    const std::size_t projectEntries = 9; // the root, VBA, dir, _VBA_PROJECT, 4 modules, PROJECT
    for (std::size_t i = projectEntries; i < CompoundFile::kMaxEntries; ++i) {
        const std::string name = std::string("E").append(std::to_string(i));
        root.children.push_back({ std::u16string(name.begin(), name.end()), false, {}, {} });
    }
    VbaProject project(build::compoundFile(root));
    EXPECT_EQ(project.source(1), "Public V As Long\r\n");

    root.children.push_back({ u"One", false, {}, {} });
    try {
        VbaProject tooMany(build::compoundFile(root));
        ADD_FAILURE() << "read without an error";
    } catch (const VbaError& e) {
        EXPECT_EQ(e.kind(), VbaError::Kind::Damaged) << e.what();
    }
}

// What a compound file keeps is taken from the budget and given back when it goes, also when
// it is refused after taking some.
TEST(VbaBudget, CompoundFileTablesAreTakenAndGivenBack)
{
    const std::string bin = build::vbaProjectBin(sampleProject());
    constexpr std::uint64_t kLimit = 1 << 20;
    Budget budget(kLimit);
    {
        const CompoundFile cfb(bin, budget);
        EXPECT_LT(budget.left(), kLimit);
        // The tables of this small file must stay under 64 KiB, so a charge far out of proportion
        // to the file fails here.
        EXPECT_GT(budget.left(), kLimit - 64 * 1024);
    }
    EXPECT_EQ(budget.left(), kLimit);

    // The root's name length and type cleared, in the directory's first entry.
    const std::string noRoot
        = patched(bin, 512 + 512 * std::size_t { read32(bin, 0x30) } + 0x40, 0);
    // The constructor throws, so the object's own destructor does not run. What it had taken by
    // then must be returned all the same, which the next line checks.
    EXPECT_THROW(CompoundFile(noRoot, budget), VbaError);
    EXPECT_EQ(budget.left(), kLimit);

    // Too small for even this file's tables, so the budget itself causes the refusal, and it has
    // to be whole again afterwards.
    Budget tiny(1024);
    try {
        const CompoundFile cfb(bin, tiny);
        ADD_FAILURE() << "read without an error";
    } catch (const VbaError& e) {
        EXPECT_EQ(e.kind(), VbaError::Kind::TooLarge) << e.what();
    }
    EXPECT_EQ(tiny.left(), 1024u);
}

TEST(VbaDecompression, CopyTokensAndChunkLimits)
{
    std::string out;
    decompressOvba(build::compress("abcabcabcabcabc\r\n"), out, 1000);
    EXPECT_EQ(out, "abcabcabcabcabc\r\n");
    // A raw chunk holds exactly 4096 bytes.
    std::string raw = std::string("\x01\xFF\x3F", 3) + std::string(4096, 'r');
    out.clear();
    decompressOvba(raw, out, 5000);
    EXPECT_EQ(out, std::string(4096, 'r'));

    // Lengths are given explicitly because several containers hold zero bytes. In the copy case,
    // flag 0x01 makes the first item a copy token, which reaches back one byte when nothing has
    // been written. In the overlong chunk, 0xB010 declares 0x10 + 3 = 19 bytes with its header,
    // but only 5 are there.
    const struct {
        const char* rule;
        std::string container;
    } bad[] = {
        { "no signature byte", std::string("\x02\x00\xB0\x00", 4) },
        { "a chunk header's signature is wrong", std::string("\x01\x00\x00", 3) },
        { "a copy before the chunk's start", std::string("\x01\x02\xB0\x01\x00\x00", 6) },
        { "a raw chunk cut short", std::string("\x01\xFF\x3F", 3) + std::string(100, 'r') },
        { "a chunk longer than its data",
            std::string("\x01\x10\xB0\x00"
                        "ab",
                6) },
        { "a copy past 4096 bytes",
            std::string("\x01\x05\xB0\x02"
                        "a"
                        "\xFF\x0F",
                7) },
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.rule);
        out.clear();
        EXPECT_THROW(decompressOvba(c.container, out, 100000), VbaError);
    }
    out.clear();
    try {
        // Three chunks would give 12,288 bytes. Two fill the limit of 8192 exactly and the third
        // goes past it, so the size check shows that decompression stops before writing beyond the
        // limit, not after.
        decompressOvba(bombContainer(3), out, 8192);
        ADD_FAILURE() << "no error past the budget";
    } catch (const VbaError& e) {
        EXPECT_EQ(e.kind(), VbaError::Kind::TooLarge) << e.what();
        EXPECT_LE(out.size(), 8192u);
    }
}

} // namespace
} // namespace codavel
