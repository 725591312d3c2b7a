// The VBA project of an Office file: its modules, their kinds and sources, read from the
// file's bytes (an Office Open XML zip, a bare vbaProject.bin, or an older compound-file
// document).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VbaError.h"

namespace codavel
{

enum class ModuleKind { Standard, Class, Document, Form };

// "standard", "class", "document" or "form".
const char* moduleKindName(ModuleKind kind);

struct VbaModule {
    std::string name; // in the project's code page
    std::string unicodeName; // UTF-8, from the file's Unicode record; empty without one
    ModuleKind kind = ModuleKind::Standard;
};

// The most bytes the reader holds of one file at a time (the container once inflated, its
// tables and directory, the module list, the streams being read), and the most that all the
// decompressed sources of one project may take together.
inline constexpr std::uint64_t kVbaContainerBudget = std::uint64_t { 256 } << 20;
inline constexpr std::size_t kVbaSourceBudget = std::size_t { 64 } << 20;

class VbaProject
{
public:
    // Finds and reads the project's directory; throws VbaError. Keeps no reference to `file`.
    explicit VbaProject(std::string_view file);
    // The same, taking the bytes over: a bare compound file is then read where it lies rather
    // than copied, and a zip is let go once its project is out.
    explicit VbaProject(std::string&& file);
    ~VbaProject();
    VbaProject(VbaProject&&) noexcept;
    VbaProject& operator=(VbaProject&&) noexcept;

    std::uint16_t codePage() const;
    // In the project's order.
    const std::vector<VbaModule>& modules() const;
    // Whether the PROJECT stream records a password (its source stays readable).
    bool passwordProtected() const;

    // The module's source in the project's code page, lines ending in CR LF as stored,
    // without the leading "Attribute VB_" lines unless kept. Throws VbaError; all calls of
    // one project together stay under kVbaSourceBudget.
    std::string source(std::size_t module, bool keepAttributes = false);

private:
    void open(std::string_view file, std::string* owned);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The source without its leading "Attribute VB_" lines.
std::string_view withoutAttributes(std::string_view source);

// A module's name as the user sees it: the Unicode name where the file has one.
inline const std::string& displayName(const VbaModule& module)
{
    return module.unicodeName.empty() ? module.name : module.unicodeName;
}

// The code page of the Unicode names, and of text already decoded.
inline constexpr std::uint16_t kUtf8CodePage = 65001;

// A name on one line, in a form that reads back to that name alone: a backslash as \\, TAB,
// LF and CR as \t, \n and \r, each byte of another control character as \xHH (C0, DEL, and
// in UTF-8 also C1 and the line and paragraph separators). `codePage` is the name's own, so
// that the second byte of a double-byte character is never taken for a backslash.
std::string escapedName(std::string_view name, std::uint16_t codePage);

// The display name so escaped: the form that a module list shows.
std::string shownName(const VbaModule& module, std::uint16_t projectCodePage);

// The module of that name: its shown form first, then its code-page name escaped, then its
// raw names; VBA ignores ASCII case, so that is tried last.
std::optional<std::size_t> findModule(const VbaProject& project, std::string_view name);

// Appends one module of an all-modules text: the comment line "' ---- NAME ----" in the first
// column (after a line break when the text before it lacks one), NAME escaped in `codePage`,
// then the module's text.
void appendModuleSection(
    std::string& out, std::string_view name, std::uint16_t codePage, std::string_view text);

} // namespace codavel
