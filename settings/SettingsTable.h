// Every persisted setting once: its section, name, kind and default, for reading and writing.
#pragma once

#include "ViewFont.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace codavel
{

// The sequences read and write a row only through the accessor of its kind; another fails the
// build.
enum class SettingKind {
    Integer,
    Flag, // written 0 or 1; read true when the low 8 bits are not all zero
    Text,
    Colour, // 0x00BBGGRR, or 0x80000000 plus a system colour index
    WrittenOnly, // saved for other readers, never read back
    Pitch, // "fpDefault", "fpFixed" or "fpVariable"; read leniently
};

enum class Setting : std::size_t {
    Left,
    Top,
    Height,
    Width,
    OpenFolder,
    OfficeFolder,
    SaveFolder,
    CommentColor,
    CommentStyle,
    CommentClass,
    ColBold,
    ColColor,
    VbaSyntax,
    ReturnRight,
    TabSpace,
    FontCharset,
    FontColor,
    FontHeight,
    FontName,
    FontPitch,
    FontSize,
    FontBold,
    FontItalic,
    FontUnderline,
    FontStrikeOut,
    RichCopy,
    Preview,
    LineNumbers,
    Count,
};

struct SettingDef {
    Setting id;
    std::string_view section;
    std::string_view name;
    SettingKind kind;
    std::int32_t integerDefault;
    std::string_view textDefault;
};

inline constexpr std::string_view kStartupSection = "Startup";
inline constexpr std::string_view kSettingSection = "Setting";

inline constexpr std::array<SettingDef, static_cast<std::size_t>(Setting::Count)> kSettings { {
    { Setting::Left, kStartupSection, "Left", SettingKind::Integer, 20, {} },
    { Setting::Top, kStartupSection, "Top", SettingKind::Integer, 100, {} },
    { Setting::Height, kStartupSection, "Height", SettingKind::Integer, 450, {} },
    { Setting::Width, kStartupSection, "Width", SettingKind::Integer, 610, {} },
    { Setting::OpenFolder, kStartupSection, "OpenFolder", SettingKind::Text, 0, "" },
    { Setting::OfficeFolder, kStartupSection, "OfficeFolder", SettingKind::Text, 0, "" },
    { Setting::SaveFolder, kStartupSection, "SaveFolder", SettingKind::Text, 0, "" },
    { Setting::CommentColor, kSettingSection, "CommentColor", SettingKind::Flag, -1, {} },
    { Setting::CommentStyle, kSettingSection, "CommentStyle", SettingKind::Flag, 0, {} },
    { Setting::CommentClass, kSettingSection, "CommentClass", SettingKind::Text, 0, "" },
    { Setting::ColBold, kSettingSection, "ColBold", SettingKind::Flag, 0, {} },
    { Setting::ColColor, kSettingSection, "ColColor", SettingKind::Flag, 0, {} },
    { Setting::VbaSyntax, kSettingSection, "VbaSyntax", SettingKind::Flag, 0, {} },
    { Setting::ReturnRight, kSettingSection, "ReturnRight", SettingKind::Flag, 0, {} },
    { Setting::TabSpace, kSettingSection, "TabSpace", SettingKind::Integer, 2, {} },
    { Setting::FontCharset, kSettingSection, "FontCharset", SettingKind::Integer,
        kDefaultFontCharset, {} },
    { Setting::FontColor, kSettingSection, "FontColor", SettingKind::Colour, kWindowTextColor, {} },
    { Setting::FontHeight, kSettingSection, "FontHeight", SettingKind::Integer, kDefaultFontHeight,
        {} },
    { Setting::FontName, kSettingSection, "FontName", SettingKind::Text, 0, kDesignedFace },
    { Setting::FontPitch, kSettingSection, "FontPitch", SettingKind::Pitch, 0, {} },
    { Setting::FontSize, kSettingSection, "FontSize", SettingKind::WrittenOnly, 0, {} },
    { Setting::FontBold, kSettingSection, "FontBold", SettingKind::Flag, 0, {} },
    { Setting::FontItalic, kSettingSection, "FontItalic", SettingKind::Flag, 0, {} },
    { Setting::FontUnderline, kSettingSection, "FontUnderline", SettingKind::Flag, 0, {} },
    { Setting::FontStrikeOut, kSettingSection, "FontStrikeOut", SettingKind::Flag, 0, {} },
    { Setting::RichCopy, kSettingSection, "RichCopy", SettingKind::Flag, 0, {} },
    { Setting::Preview, kSettingSection, "Preview", SettingKind::Flag, 0, {} },
    { Setting::LineNumbers, kSettingSection, "LineNumbers", SettingKind::Flag, 0, {} },
} };

constexpr const SettingDef& settingDef(Setting id)
{
    return kSettings[static_cast<std::size_t>(id)];
}

// The table is indexed by Setting; a row out of place would read the wrong value.
static_assert([] {
    for (std::size_t i = 0; i < kSettings.size(); ++i)
        if (static_cast<std::size_t>(kSettings[i].id) != i)
            return false;
    return true;
}());

} // namespace codavel
