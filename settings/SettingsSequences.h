// The restore and save sequences, run against whatever shows the settings (the main window).
#pragma once

#include "SettingsStore.h"
#include "ViewFont.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace codavel
{

// The window's outer bounds (frame included) in screen pixels.
struct OuterBounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    bool operator==(const OuterBounds&) const = default;
};

// Where the open, Office and save dialogs start; empty: the working folder.
struct LastFolders {
    std::string open;
    std::string office;
    std::string save;

    bool operator==(const LastFolders&) const = default;
};

// What the sequences need of the window; the setters behave as the window's controls do
// (selecting a radio button deselects the other and runs its handler, and so on).
class SettingsTarget
{
public:
    virtual ~SettingsTarget() = default;

    virtual bool isNormalState() const = 0; // neither maximised nor minimised
    virtual OuterBounds outerBounds() const = 0;
    virtual void setOuterBounds(const OuterBounds& bounds) = 0;
    virtual LastFolders lastFolders() const = 0;
    virtual void setLastFolders(const LastFolders& folders) = 0;

    virtual bool commentColorSelected() const = 0;
    virtual void setCommentColorSelected(bool selected) = 0;
    virtual bool commentStyleSelected() const = 0;
    virtual void setCommentStyleSelected(bool selected) = 0;
    virtual void setCommentClassEnabled(bool enabled) = 0;
    virtual std::string commentClass() const = 0; // the whole text
    virtual void setCommentClass(const std::string& text) = 0;

    virtual bool colBold() const = 0;
    virtual void setColBold(bool checked) = 0;
    virtual bool colColor() const = 0;
    virtual void setColColor(bool checked) = 0;
    virtual bool vbaSyntax() const = 0; // the check mark of the VBA reading's item
    virtual void setVbaSyntax(bool checked) = 0;

    // The check mark of the word-wrap item; setting it also sets the view's scroll bars.
    virtual bool returnRight() const = 0;
    virtual void setReturnRight(bool checked) = 0;

    virtual std::string tabSpaceLine0() const = 0;
    virtual void setTabSpaceLine(const std::string& line) = 0; // the box's only line

    // The check marks of the rich-copy and preview items; setting the preview's shows it.
    virtual bool richCopy() const = 0;
    virtual void setRichCopy(bool checked) = 0;
    virtual bool preview() const = 0;
    virtual void setPreview(bool checked) = 0;
    virtual bool lineNumbers() const = 0;
    virtual void setLineNumbers(bool checked) = 0;

    virtual ViewFont viewFont() const = 0;
    virtual void setViewFont(const ViewFont& font) = 0;
    virtual double screenDpi() const = 0; // pixels per inch, for the font's point size
};

// Applies the stored settings in their fixed order. An error stops it at that value, with what
// was read before it applied.
void restoreSettings(const SettingsStore& store, SettingsTarget& target);

// Writes nothing unless the window is in its normal state; otherwise writes every setting in its
// fixed order. An error stops it there, with what was written before it in the store.
void saveSettings(SettingsStore& store, const SettingsTarget& target);

// "fpDefault", "fpFixed" or "fpVariable".
std::string_view pitchName(FontPitch pitch);
std::optional<FontPitch> pitchFromName(std::string_view name); // none for any other text
// -height x 72 / dpi, rounded to the nearest integer.
std::int32_t fontSizeInPoints(int height, double dpi);

} // namespace codavel
