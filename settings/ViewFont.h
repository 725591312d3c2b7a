// The result view's font as the settings describe it, kept exactly as read so it saves back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace codavel
{

enum class FontPitch { Default, Fixed, Variable };

// 0x80000000 plus a system colour index; 8 is the window-text colour.
inline constexpr std::int32_t kSystemColorFlag = static_cast<std::int32_t>(0x80000000u);
inline constexpr std::int32_t kWindowTextColor = kSystemColorFlag + 8;

inline constexpr int kDefaultFontCharset = 128;
inline constexpr int kDefaultFontHeight = -12;
// The face the windows were designed in: the view font's default and the windows' own.
inline constexpr std::string_view kDesignedFace = "ＭＳ Ｐゴシック";

struct ViewFont {
    int charset = kDefaultFontCharset; // kept for the store; Qt has no such property
    std::int32_t color = kWindowTextColor; // 0x00BBGGRR, or a system colour
    int height = kDefaultFontHeight; // negative: character height in pixels
    std::string name { kDesignedFace }; // the face as stored, even when the machine lacks it
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    FontPitch pitch = FontPitch::Default;

    bool operator==(const ViewFont&) const = default;
};

} // namespace codavel
