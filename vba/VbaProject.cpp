// Finding the project in its container, its module list from the `dir` and PROJECT streams,
// and each module's source from its stream.
#include "VbaProject.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "Ascii.h"
#include "Bytes.h"
#include "CompoundFile.h"
#include "Ovba.h"
#include "Zip.h"

namespace codavel
{

namespace
{

// The size test comes first because std::equal reads as many characters of b as a has.
bool sameAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return asciiLower(x) == asciiLower(y);
    });
}

// Writes one code point as one to four bytes: U+3042 takes the three-byte branch and gives E3 81
// 82. It does not check for surrogates; toUtf8 replaces those beforehand.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400
        // + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD; // a lone surrogate
        appendUtf8(out, c);
    }
    return out;
}

std::string lowerCased(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = asciiLower(c);
    return out;
}

std::u16string upperCased(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        c = asciiUpper(c);
    return out;
}

std::u16string asciiToUtf16(std::string_view text)
{
    return std::u16string(text.begin(), text.end());
}

// Where the `dir` stream's storage VBA sits: at the root of a vbaProject.bin, in
// _VBA_PROJECT_CUR of a workbook, in Macros of a document.
std::optional<std::uint32_t> projectStorage(const CompoundFile& cfb)
{
    // The root comes first and so wins over its child storages; deeper storages are not searched.
    std::vector<std::uint32_t> candidates { CompoundFile::root() };
    for (const std::uint32_t child : cfb.children(CompoundFile::root()))
        if (cfb.entry(child).type == CompoundFile::Type::Storage)
            candidates.push_back(child);
    for (const std::uint32_t candidate : candidates) {
        const auto vba = cfb.find(candidate, u"VBA");
        if (!vba || cfb.entry(*vba).type != CompoundFile::Type::Storage)
            continue;
        const auto dir = cfb.find(*vba, u"dir");
        // Returning only a candidate with both VBA and dir of the right type is what lets open()
        // dereference its own look-ups of them without a test.
        if (dir && cfb.entry(*dir).type == CompoundFile::Type::Stream)
            return candidate;
    }
    return std::nullopt;
}

// A presentation keeps its project as a compound file in an ExOleObjStg record of its
// document stream, most often compressed with zlib; the one whose root holds VBA is it.
std::optional<std::string> presentationProject(const CompoundFile& cfb, Budget& budget)
{
    const auto document = cfb.find(CompoundFile::root(), u"PowerPoint Document");
    if (!document || cfb.entry(*document).type != CompoundFile::Type::Stream)
        return std::nullopt;
    const std::string records = cfb.read(*document, budget.left());
    Taken recordsTaken(budget);
    recordsTaken.add(records.size(), "PowerPoint のストリーム");
    // Inflating all embedded objects together stays under one container's budget of work.
    std::uint64_t inflated = 0;
    std::optional<VbaError> firstError;
    std::size_t at = 0;
    // Fewer than 8 bytes left cannot hold a record header and are ignored. The fits test below
    // keeps at within records, so the subtraction cannot wrap.
    while (records.size() - at >= 8) {
        // The low four bits of the first field are not part of the instance: 0x0010 is instance 1.
        const std::uint16_t instance = le16(records, at) >> 4;
        const std::uint16_t type = le16(records, at + 2);
        const std::uint32_t length = le32(records, at + 4);
        if (!fits(at + 8, length, records.size()))
            throwDamaged("PowerPoint のレコードが長すぎます");
        const std::string_view body = std::string_view(records).substr(at + 8, length);
        // Moves past the whole body before looking at the type, so each continue below goes on to
        // the next record, and records nested in a body are not visited.
        at += 8 + std::size_t { length };
        if (type != 0x1011)
            continue;
        Taken storageTaken(budget);
        std::string storage;
        // Instance 1 is the compressed form: four bytes of length, then the zlib data. Instance 0
        // holds the compound file as it is.
        if (instance == 1 && body.size() >= 4) {
            storage = zlibInflate(body.substr(4), le32(body, 0),
                std::min(budget.left(), kVbaContainerBudget - inflated));
            inflated += storage.size();
            storageTaken.add(storage.size(), "PowerPoint の埋め込み");
        } else if (instance == 0) {
            storageTaken.add(body.size(), "PowerPoint の埋め込み");
            storage = std::string(body);
        } else {
            continue;
        }
        if (!CompoundFile::hasSignature(storage))
            continue;
        // Another embedded object may be damaged without harm to the project.
        try {
            const CompoundFile inner(storage, budget);
            // Only a project at the root counts, because open() goes on from the root of the
            // returned bytes.
            if (const auto found = projectStorage(inner); found && *found == CompoundFile::root())
                return storage;
        } catch (const VbaError& e) {
            // The first failure is kept rather than thrown, as a later object may still hold the
            // project. It is reported only when none does.
            if (!firstError)
                firstError = e;
        }
    }
    if (firstError)
        throw *firstError;
    return std::nullopt;
}

// Marked noreturn, so callers may go on to use the value whose absence they have just tested.
[[noreturn]] void throwNoProject()
{
    throw VbaError(VbaError::Kind::NoProject, "VBA プロジェクトがありません");
}

// The part vbaProject.bin, nearest the root where a package has more than one.
std::string packageProject(std::string_view zip, std::uint64_t limit)
{
    std::optional<ZipMember> best;
    std::ptrdiff_t bestDepth = 0;
    // The member's directory is cut off and the base name compared without regard to ASCII case;
    // depth is the number of slashes, so xl/vbaProject.bin has depth 1. On equal depth the strict
    // comparison keeps the member listed first.
    zipDirectory(zip, [&](ZipMember&& m) {
        const std::size_t slash = m.name.rfind('/');
        const std::string_view base = slash == std::string::npos
            ? std::string_view(m.name)
            : std::string_view(m.name).substr(slash + 1);
        const std::ptrdiff_t depth = std::count(m.name.begin(), m.name.end(), '/');
        if (sameAsciiCase(base, "vbaProject.bin") && (!best || depth < bestDepth)) {
            // base is a view into m.name, so the move has to come after the last use of base.
            best = std::move(m);
            bestDepth = depth;
        }
    });
    if (!best)
        throwNoProject();
    return zipExtract(zip, *best, limit);
}

// Decrypts one value of the PROJECT stream's DPB or CMG ([MS-OVBA] data encryption).
std::optional<std::string> decryptProjectData(std::string_view hex)
{
    std::string bytes;
    // Two hex digits make a byte; an odd last digit is ignored, while a character that is not a
    // hex digit rejects the value.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hexDigitValue(hex[i]), low = hexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    // The first three bytes are the seed, the version and the project key, the latter two XORed
    // with the seed. The version must decode to 2.
    if (bytes.size() < 3)
        return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char seed = byte(0);
    if ((seed ^ byte(1)) != 2)
        return std::nullopt;
    // These three values are the running state of the cipher, started from the header bytes;
    // next() must be called once per byte in order, as each result feeds the following one.
    unsigned char plainPrevious = seed ^ byte(2);
    unsigned char encryptedPrevious = byte(2);
    unsigned char encryptedBefore = byte(1);
    std::size_t at = 3;
    // Each byte is XORed with the low eight bits of the sum of the encrypted byte two places back
    // and the plain byte just before. After the header 00 02 05 the state is 2 and 5, so an
    // encrypted 06 gives 06 ^ 07 = 01.
    const auto next = [&]() -> std::optional<unsigned char> {
        if (at >= bytes.size())
            return std::nullopt;
        const unsigned char encrypted = byte(at++);
        const auto plain
            = static_cast<unsigned char>(encrypted ^ (encryptedBefore + plainPrevious));
        encryptedBefore = encryptedPrevious;
        encryptedPrevious = encrypted;
        plainPrevious = plain;
        return plain;
    };
    // Skips 0 to 3 filler bytes, their number taken from bits 1 and 2 of the seed: a seed of 0x06
    // skips three. They still have to be decrypted to advance the state.
    for (int i = 0; i < (seed & 6) / 2; ++i)
        if (!next())
            return std::nullopt;
    // The data length is four bytes, lowest first: 01 00 00 00 is 1.
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const auto b = next();
        if (!b)
            return std::nullopt;
        length |= std::uint32_t { *b } << (8 * i);
    }
    std::string data;
    // The length is not checked beforehand; a value too large runs next() out of bytes and yields
    // nullopt, so data cannot outgrow the input.
    for (std::uint32_t i = 0; i < length; ++i) {
        const auto b = next();
        if (!b)
            return std::nullopt;
        data.push_back(static_cast<char>(*b));
    }
    return data;
}

} // namespace

const char* moduleKindName(ModuleKind kind)
{
    switch (kind) {
    case ModuleKind::Standard:
        return "standard";
    case ModuleKind::Class:
        return "class";
    case ModuleKind::Document:
        return "document";
    case ModuleKind::Form:
        return "form";
    }
    // Reached only by a value outside the enumeration.
    return "standard";
}

// Returns a view into the caller's text, so that text must outlive it. Only the unbroken run of
// such lines at the start goes; a later one stays.
std::string_view withoutAttributes(std::string_view source)
{
    while (source.starts_with("Attribute VB_")) {
        const std::size_t end = source.find_first_of("\r\n");
        // The text ends within an attribute line, so nothing is left after it.
        if (end == std::string_view::npos)
            return {};
        // CR LF counts as one line end, and a lone CR or LF as one too. compare() clamps its
        // length, so a CR as the last character is handled as a lone one.
        const std::size_t next = source.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
        source.remove_prefix(next);
    }
    return source;
}

namespace
{

// Whether the byte starts a double-byte character in the code page.
bool leadByte(std::uint16_t codePage, unsigned char b)
{
    switch (codePage) {
    case 932:
        // The gap from 0xA0 to 0xDF holds the single-byte half-width katakana.
        return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950:
    case 1361:
        return b >= 0x81 && b <= 0xFE;
    default:
        // Other code pages, UTF-8 among them, are treated as having no double-byte characters.
        return false;
    }
}

// The bytes of a UTF-8 control character above DEL at the start of `s`, or 0: some readers
// end a line at C1's NEL and at the line and paragraph separators.
std::size_t utf8ControlLength(std::string_view s)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.size() >= 2 && at(0) == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F)
        return 2;
    if (s.size() >= 3 && at(0) == 0xE2 && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9))
        return 3;
    return 0;
}

} // namespace

// Takes the name left to right, testing for UTF-8 controls, then double-byte characters, then
// single bytes. The double-byte test must precede the backslash test: in code page 932 the
// character 95 5C ends in the backslash's byte, and escaping it would break the character.
std::string escapedName(std::string_view name, std::uint16_t codePage)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    const auto hex = [&](unsigned char b) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (const std::size_t n
            = codePage == kUtf8CodePage ? utf8ControlLength(name.substr(i)) : 0) {
            // Every byte of the character is escaped, so NEL, C2 85, becomes \xc2\x85.
            for (std::size_t k = 0; k < n; ++k)
                hex(static_cast<unsigned char>(name[i + k]));
            // The loop's own increment takes the last step.
            i += n - 1;
        } else if (leadByte(codePage, b) && i + 1 < name.size()
            && static_cast<unsigned char>(name[i + 1]) >= 0x40 && name[i + 1] != 0x7F) {
            // Both bytes are copied together. A lead byte without a valid second byte is copied
            // alone, and the next byte is judged by itself, so a line break there is still
            // escaped.
            out += name[i];
            out += name[++i];
        } else if (b == '\\' || b == '\t' || b == '\n' || b == '\r') {
            out += '\\';
            out += b == '\t' ? 't' : b == '\n' ? 'n' : b == '\r' ? 'r' : '\\';
        } else if (b < 0x20 || b == 0x7F)
            hex(b);
        else
            out += name[i];
    }
    return out;
}

// The code page passed on must belong to the name chosen: the project's for the raw name, UTF-8
// for the Unicode one.
std::string shownName(const VbaModule& module, std::uint16_t projectCodePage)
{
    return module.unicodeName.empty() ? escapedName(module.name, projectCodePage)
                                      : escapedName(module.unicodeName, kUtf8CodePage);
}

// Returns an index into project.modules(), which is also what VbaProject::source takes.
std::optional<std::size_t> findModule(const VbaProject& project, std::string_view name)
{
    const std::vector<VbaModule>& modules = project.modules();
    // In this order: the form a list shows, the code-page name escaped, then the raw names.
    const auto form = [&](const VbaModule& m, int k) -> std::string {
        switch (k) {
        case 0:
            return shownName(m, project.codePage());
        case 1:
            return escapedName(m.name, project.codePage());
        case 2:
            return m.name;
        default:
            return m.unicodeName;
        }
    };
    const auto exact = [](std::string_view a, std::string_view b) { return a == b; };
    // The exact pass runs through all forms and modules before the one ignoring case. With modules
    // Foo and foo, the name foo finds the second and FOO the first. The unary plus turns the
    // lambda into a function pointer, so both elements of the list have one type.
    for (const auto same : { +exact, &sameAsciiCase })
        for (int k = 0; k < 4; ++k)
            for (std::size_t i = 0; i < modules.size(); ++i)
                if ((k < 3 || !modules[i].unicodeName.empty()) && same(form(modules[i], k), name))
                    return i;
    return std::nullopt;
}

void appendModuleSection(
    std::string& out, std::string_view name, std::uint16_t codePage, std::string_view text)
{
    // A lone CR at the end also counts as a line end. Text ending in x gains CR LF before the
    // heading; an empty out gains nothing.
    if (!out.empty() && out.back() != '\n' && out.back() != '\r')
        out += "\r\n";
    out += "' ---- ";
    out += escapedName(name, codePage);
    out += " ----\r\n";
    out += text;
}

// Member order matters: budget is declared first because listTaken is built from it, and cfb after
// storage so that it is destroyed before those bytes. Being held by pointer, these members stay at
// one address when a VbaProject is moved.
struct VbaProject::Impl {
    Budget budget { kVbaContainerBudget };
    std::string storage;
    std::optional<Taken> storageTaken;
    std::optional<CompoundFile> cfb;
    Taken listTaken { budget }; // the module list's share
    std::uint16_t codePage = 1252;
    std::vector<VbaModule> modules;
    // streams and textOffsets run parallel to modules: the same index is the same module in all
    // three, so they must grow together.
    std::vector<std::uint32_t> streams;
    std::vector<std::uint32_t> textOffsets;
    bool password = false;
    std::size_t spent = 0; // of kVbaSourceBudget

    // Reads `bytes` as the compound file, in place of the one before.
    void setStorage(std::string bytes)
    {
        // The old compound file goes before the bytes it was built from are replaced, and the old
        // charge before the new one is made. The new one is built from the member, not from the
        // parameter, which ends with this call.
        cfb.reset();
        storageTaken.reset();
        storage = std::move(bytes);
        storageTaken.emplace(budget).add(storage.size(), "Office ファイル");
        cfb.emplace(storage, budget);
    }
};

VbaProject::VbaProject(std::string_view file)
    : impl_(std::make_unique<Impl>())
{
    // No owned string: the bytes remain the caller's, and a bare compound file is copied.
    open(file, nullptr);
}

VbaProject::VbaProject(std::string&& file)
    : impl_(std::make_unique<Impl>())
{
    // The same string is passed both as a view and as a pointer, the pointer allowing open() to
    // empty it.
    open(file, &file);
}

// Settles on a compound file, finds the project storage in it, reads the module list from dir,
// refines the kinds from PROJECT and pairs each module with its stream. It runs only from the
// constructors, so a throw means that no object comes into being.
void VbaProject::open(std::string_view file, std::string* owned)
{
    Impl& p = *impl_;
    if (hasZipSignature(file)) {
        // The zip counts towards the budget only when its bytes were handed over, and then lowers
        // the limit for the extraction below.
        std::optional<Taken> zipTaken;
        if (owned)
            zipTaken.emplace(p.budget).add(file.size(), "Office ファイル");
        std::string storage = packageProject(file, p.budget.left());
        if (owned) {
            // Swapping with an empty string gives the memory back, which clear() need not do. From
            // here file no longer points at valid bytes and must not be used.
            std::string().swap(*owned);
            zipTaken.reset();
        }
        p.setStorage(std::move(storage));
    } else if (CompoundFile::hasSignature(file)) {
        // Tested before the copy, so that an oversized file is refused without allocating a second
        // one.
        if (file.size() > p.budget.left())
            throwTooLarge("Office ファイル");
        p.setStorage(owned ? std::move(*owned) : std::string(file));
    } else {
        throw VbaError(VbaError::Kind::NotOffice, "Office ファイルではありません");
    }
    std::optional<std::uint32_t> at = projectStorage(*p.cfb);
    if (!at) {
        // An encrypted document has this entry in place of a visible project, so it gets its own
        // error before the search for a presentation's project.
        if (p.cfb->find(CompoundFile::root(), u"EncryptedPackage"))
            throw VbaError(
                VbaError::Kind::Encrypted, "ファイルがパスワードで暗号化されているため読めません");
        std::optional<std::string> inner = presentationProject(*p.cfb, p.budget);
        if (!inner)
            throwNoProject();
        // The presentation's project replaces the whole outer file. The reference cfb is taken
        // only after this, since setStorage destroys the earlier object.
        p.setStorage(std::move(*inner));
        at = CompoundFile::root();
    }
    const CompoundFile& cfb = *p.cfb;
    // Both this look-up and that of dir below rely on projectStorage, or presentationProject
    // through it, having found the entries.
    const std::uint32_t vba = *cfb.find(*at, u"VBA");
    // The `dir` stream, decompressed and read, is held until the module list is made.
    Taken dirTaken(p.budget);
    std::string dir;
    {
        // The inner block frees the compressed bytes before the module list is built.
        const std::string compressed = cfb.read(*cfb.find(vba, u"dir"), p.budget.left());
        Taken compressedTaken(p.budget);
        compressedTaken.add(compressed.size(), "dir ストリーム");
        decompressOvba(compressed, dir,
            static_cast<std::size_t>(std::min<std::uint64_t>(kVbaSourceBudget, p.budget.left())));
    }
    dirTaken.add(dir.size(), "dir ストリーム");
    const DirInfo info = parseDir(dir);
    // Its names are parts of the stream.
    dirTaken.add(dir.size() + info.modules.size() * sizeof(DirModule), "dir ストリーム");
    if (info.modules.empty())
        throwNoProject();
    p.codePage = info.codePage;

    // The PROJECT stream tells a class from a document module and a form; the `dir` stream
    // only tells a standard module from the rest.
    // Keyed by the name in ASCII lower case, as VBA compares names; only the project's modules
    // are kept, however many lines the stream has.
    std::unordered_map<std::string, std::optional<ModuleKind>> kinds;
    // The table is filled before PROJECT is read, so setKind only updates names already there. An
    // empty value means that PROJECT has said nothing of the module.
    for (const DirModule& d : info.modules)
        kinds.emplace(lowerCased(d.name), std::nullopt);
    // The stream is optional: without it the modules that are not standard stay classes and no
    // password is reported.
    if (const auto project = cfb.find(*at, u"PROJECT")) {
        const std::string text = cfb.read(*project, p.budget.left());
        Taken textTaken(p.budget);
        textTaken.add(text.size(), "PROJECT ストリーム");
        std::size_t pos = 0;
        while (pos < text.size()) {
            // The LF of a CR LF pair leaves an empty line, which has no equals sign and is passed
            // over.
            std::size_t end = text.find_first_of("\r\n", pos);
            if (end == std::string::npos)
                end = text.size();
            const std::string_view line = std::string_view(text).substr(pos, end - pos);
            pos = end + 1;
            if (line.starts_with("["))
                break; // the host's and the workspace's sections follow
            const std::size_t eq = line.find('=');
            if (eq == std::string_view::npos)
                continue;
            const std::string_view key = line.substr(0, eq);
            std::string_view value = line.substr(eq + 1);
            const auto setKind = [&](std::string_view name, ModuleKind kind) {
                if (const auto k = kinds.find(lowerCased(name)); k != kinds.end())
                    k->second = kind;
            };
            if (key == "Document") {
                // The name ends at the slash: Sheet1/&H00000000 gives Sheet1. Without a slash the
                // whole value is the name.
                setKind(value.substr(0, value.find('/')), ModuleKind::Document);
            } else if (key == "BaseClass") {
                setKind(value, ModuleKind::Form);
            } else if (key == "Class") {
                setKind(value, ModuleKind::Class);
            } else if (key == "DPB" && value.size() >= 2 && value.front() == '"'
                && value.back() == '"') {
                // Without a password the data is one zero byte; with one, a salted hash.
                const auto data = decryptProjectData(value.substr(1, value.size() - 2));
                // A value that cannot be decrypted counts as no password.
                p.password = data && !(data->size() == 1 && (*data)[0] == '\0');
            }
        }
    }

    // One look-up table of the module streams: a project may name thousands of modules.
    std::unordered_map<std::u16string, std::uint32_t> streams;
    // Names are upper-cased in ASCII, here and in the look-up below, so that case does not matter.
    // Of two names that fold to one, the first is kept.
    for (const std::uint32_t child : cfb.children(vba))
        if (cfb.entry(child).type == CompoundFile::Type::Stream)
            streams.emplace(upperCased(cfb.entry(child).name), child);
    std::uint64_t listBytes = 0;
    for (const DirModule& d : info.modules) {
        VbaModule& m = p.modules.emplace_back();
        m.name = d.name;
        m.unicodeName = toUtf8(d.unicodeName);
        // The 8 is the module's four bytes in streams and four in textOffsets.
        listBytes += sizeof(VbaModule) + 8 + m.name.size() + m.unicodeName.size();
        m.kind = d.procedural ? ModuleKind::Standard : ModuleKind::Class;
        // The look-up always succeeds, as the table was filled from these same names. A module
        // that dir calls procedural stays standard whatever PROJECT says.
        if (const auto kind = kinds.find(lowerCased(d.name)); !d.procedural && kind->second)
            m.kind = *kind->second;
        // The Unicode stream name is preferred; the code-page name is widened byte by byte only
        // when there is none.
        const std::u16string streamName
            = !d.unicodeStreamName.empty() ? d.unicodeStreamName : asciiToUtf16(d.streamName);
        const auto stream = streams.find(upperCased(streamName));
        // One module without its stream fails the whole project rather than being left out of the
        // list.
        if (stream == streams.end())
            throwDamaged("モジュールのストリームがありません");
        p.streams.push_back(stream->second);
        p.textOffsets.push_back(d.textOffset);
    }
    p.listTaken.add(listBytes, "モジュールの一覧");
}

// Defaulted here and not in the header, because unique_ptr needs the complete Impl to destroy it.
VbaProject::~VbaProject() = default;
VbaProject::VbaProject(VbaProject&&) noexcept = default;
VbaProject& VbaProject::operator=(VbaProject&&) noexcept = default;

std::uint16_t VbaProject::codePage() const
{
    return impl_->codePage;
}

const std::vector<VbaModule>& VbaProject::modules() const
{
    return impl_->modules;
}

bool VbaProject::passwordProtected() const
{
    return impl_->password;
}

// Reads and decompresses the stream anew on each call and keeps no text, so asking twice for one
// module uses up the source budget twice.
std::string VbaProject::source(std::size_t module, bool keepAttributes)
{
    Impl& p = *impl_;
    // at() throws std::out_of_range for a bad index, which covers the unchecked
    // textOffsets[module] below, as both vectors have the same length.
    const std::string stream = p.cfb->read(p.streams.at(module), p.budget.left());
    Taken streamTaken(p.budget);
    streamTaken.add(stream.size(), "モジュールのストリーム");
    const std::uint32_t offset = p.textOffsets[module];
    if (offset > stream.size())
        throwDamaged("モジュールのソースの位置がストリームの外です");
    std::string text;
    // Returns before decompressOvba, which rejects empty input as damaged.
    if (offset == stream.size())
        return text; // a module without source
    // What is before the offset is not source and is skipped. The subtraction cannot wrap, because
    // each call's output is held to what was left of the source budget.
    decompressOvba(std::string_view(stream).substr(offset), text,
        static_cast<std::size_t>(
            std::min<std::uint64_t>(kVbaSourceBudget - p.spent, p.budget.left())));
    // Counted before the attribute lines are cut, so they use up budget even when the caller does
    // not get them.
    p.spent += text.size();
    if (!keepAttributes)
        text.erase(0, text.size() - withoutAttributes(text).size());
    return text;
}

} // namespace codavel
