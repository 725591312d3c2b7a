// The restore and save sequences: fixed orders over the settings table.
#include "SettingsSequences.h"

#include "IntegerText.h"
#include "SettingsTable.h"

#include <cmath>

namespace codavel
{

namespace
{

// Reads and writes go through the accessor of the row's kind, checked at compile time: a setting
// read or written as another kind does not build.
template <Setting id, SettingKind... kinds> constexpr bool isKind()
{
    // The fold is true when the row's kind equals at least one of those listed, and false for an
    // empty list. It is used inside static_assert, so settingDef must stay usable at compile time.
    return ((settingDef(id).kind == kinds) || ...);
}

// Each accessor takes its setting as a template argument and gets section, name and default from
// that setting's table row. A stored value that is not a plain string throws SettingsError, which
// every accessor but pitch() lets through.
class Reader
{
public:
    explicit Reader(const SettingsStore& store)
        : store_(store)
    {
    }

    template <Setting id> std::int32_t integer() const
    {
        static_assert(isKind<id, SettingKind::Integer, SettingKind::Colour>());
        return readInteger(settingDef(id));
    }
    template <Setting id> bool flag() const
    {
        static_assert(isKind<id, SettingKind::Flag>());
        // Only the low byte decides: 256 reads as false, 257 and -1 as true.
        return (readInteger(settingDef(id)) & 0xFF) != 0;
    }
    template <Setting id> std::string text() const
    {
        static_assert(isKind<id, SettingKind::Text>());
        return readText(settingDef(id));
    }
    // Leniently: an unknown name or a value of the wrong type reads as none.
    template <Setting id> std::optional<FontPitch> pitch() const
    {
        static_assert(isKind<id, SettingKind::Pitch>());
        // An absent value gives the row's default text, which is then looked up as a name like any
        // stored one.
        try {
            return pitchFromName(readText(settingDef(id)));
        } catch (const SettingsError&) {
            return std::nullopt;
        }
    }

private:
    std::int32_t readInteger(const SettingDef& def) const
    {
        // The store parses the value's text, so both an absent value and text that is no integer
        // give the row's default.
        return store_.readInteger(def.section, def.name, def.integerDefault);
    }
    std::string readText(const SettingDef& def) const
    {
        return store_.readText(def.section, def.name, def.textDefault);
    }

    // Not owned: the store must outlive the reader.
    const SettingsStore& store_;
};

// The counterpart of Reader. A write may only be pending in the store until flush(), so a failure
// can surface there instead of at the write; a store that could not be opened throws at the first
// write.
class Writer
{
public:
    explicit Writer(SettingsStore& store)
        : store_(store)
    {
    }

    template <Setting id> void integer(std::int32_t value)
    {
        // WrittenOnly is accepted here but by no accessor of Reader, so code that tries to read
        // such a row does not build.
        static_assert(
            isKind<id, SettingKind::Integer, SettingKind::Colour, SettingKind::WrittenOnly>());
        writeInteger(settingDef(id), value);
    }
    template <Setting id> void flag(bool value)
    {
        static_assert(isKind<id, SettingKind::Flag>());
        writeInteger(settingDef(id), value ? 1 : 0);
    }
    template <Setting id> void text(std::string_view value)
    {
        static_assert(isKind<id, SettingKind::Text>());
        writeText(settingDef(id), value);
    }
    template <Setting id> void pitch(FontPitch value)
    {
        static_assert(isKind<id, SettingKind::Pitch>());
        writeText(settingDef(id), pitchName(value));
    }

private:
    void writeInteger(const SettingDef& def, std::int32_t value)
    {
        store_.writeInteger(def.section, def.name, value);
    }
    void writeText(const SettingDef& def, std::string_view value)
    {
        store_.writeText(def.section, def.name, value);
    }

    SettingsStore& store_;
};

// Values read into `value` reach the window even when a later read throws.
template <class Value, class Apply, class Fill>
void applyWhatWasRead(Value value, Apply apply, Fill fill)
{
    // The value starts as the window's current state, so fields not reached keep what the window
    // has. If reading Top throws, the new left is applied with the old top, height and width, and
    // the rethrow then stops the restore.
    try {
        fill(value);
    } catch (...) {
        apply(value);
        throw;
    }
    apply(value);
}

} // namespace

std::string_view pitchName(FontPitch pitch)
{
    // Default leaves the switch, so it shares the final return with any value outside the
    // enumerators.
    switch (pitch) {
    case FontPitch::Fixed:
        return "fpFixed";
    case FontPitch::Variable:
        return "fpVariable";
    case FontPitch::Default:
        break;
    }
    return "fpDefault";
}

std::optional<FontPitch> pitchFromName(std::string_view name)
{
    // Searching through pitchName keeps one spelling for both directions. The match is exact, so
    // "fpfixed" gives none. A new pitch must be added to this list as well as to pitchName.
    for (const FontPitch pitch : { FontPitch::Default, FontPitch::Fixed, FontPitch::Variable })
        if (name == pitchName(pitch))
            return pitch;
    return std::nullopt;
}

std::int32_t fontSizeInPoints(int height, double dpi)
{
    // Written as a negation so that NaN, as well as zero and negative values, falls back to 96.
    if (!(dpi > 0))
        dpi = 96;
    // A height of -16 at 96 dpi gives 16 x 72 / 96 = 12, and -14 gives 10.5, rounded away from
    // zero to 11. A positive height gives a negative size. Converting to double before negating
    // keeps the lowest int from overflowing.
    return static_cast<std::int32_t>(std::lround(-static_cast<double>(height) * 72.0 / dpi));
}

void restoreSettings(const SettingsStore& store, SettingsTarget& target)
{
    const Reader read(store);

    applyWhatWasRead(
        target.outerBounds(), [&](const OuterBounds& b) { target.setOuterBounds(b); },
        [&](OuterBounds& b) {
            b.left = read.integer<Setting::Left>();
            b.top = read.integer<Setting::Top>();
            b.height = read.integer<Setting::Height>();
            b.width = read.integer<Setting::Width>();
        });
    applyWhatWasRead(
        target.lastFolders(), [&](const LastFolders& f) { target.setLastFolders(f); },
        [&](LastFolders& f) {
            f.open = read.text<Setting::OpenFolder>();
            f.office = read.text<Setting::OfficeFolder>();
            f.save = read.text<Setting::SaveFolder>();
        });

    // Selecting one radio button deselects the other, so with both flags set SPAN wins.
    target.setCommentColorSelected(read.flag<Setting::CommentColor>());
    target.setCommentStyleSelected(read.flag<Setting::CommentStyle>());
    // Asks the window rather than the stored flag, because its answer includes what the two
    // setters above did to each other.
    target.setCommentClassEnabled(target.commentStyleSelected());
    target.setCommentClass(read.text<Setting::CommentClass>());

    // Single values need no applyWhatWasRead: each is applied before the next is read.
    target.setColBold(read.flag<Setting::ColBold>());
    target.setColColor(read.flag<Setting::ColColor>());
    target.setVbaSyntax(read.flag<Setting::VbaSyntax>());
    target.setReturnRight(read.flag<Setting::ReturnRight>());
    // The box gets the integer's decimal form, not the stored text, so unparsable text shows as
    // the default.
    target.setTabSpaceLine(std::to_string(read.integer<Setting::TabSpace>()));

    // The height alone gives the size, so FontSize is not read. The pitch is read back (it
    // decides fixed-pitch rendering and would otherwise be lost on the next save), leniently:
    // the program it came from never read it.
    applyWhatWasRead(
        target.viewFont(), [&](const ViewFont& f) { target.setViewFont(f); },
        [&](ViewFont& f) {
            // 384 becomes 128 and -1 becomes 255.
            f.charset = read.integer<Setting::FontCharset>() & 0xFF; // a byte in the font
            f.color = read.integer<Setting::FontColor>();
            f.height = read.integer<Setting::FontHeight>();
            f.name = read.text<Setting::FontName>();
            // With no usable name the font keeps the pitch it already has, and the reads below
            // still run.
            f.pitch = read.pitch<Setting::FontPitch>().value_or(f.pitch);
            f.bold = read.flag<Setting::FontBold>();
            f.italic = read.flag<Setting::FontItalic>();
            f.underline = read.flag<Setting::FontUnderline>();
            f.strikeOut = read.flag<Setting::FontStrikeOut>();
        });

    target.setRichCopy(read.flag<Setting::RichCopy>());
    target.setPreview(read.flag<Setting::Preview>());
    target.setLineNumbers(read.flag<Setting::LineNumbers>());
}

void saveSettings(SettingsStore& store, const SettingsTarget& target)
{
    // Settings changed while the window is maximised or minimised are therefore not saved either.
    if (!target.isNormalState())
        return;
    Writer write(store);

    const OuterBounds bounds = target.outerBounds();
    write.integer<Setting::Left>(bounds.left);
    write.integer<Setting::Top>(bounds.top);
    write.integer<Setting::Height>(bounds.height);
    write.integer<Setting::Width>(bounds.width);
    const LastFolders folders = target.lastFolders();
    write.text<Setting::OpenFolder>(folders.open);
    write.text<Setting::OfficeFolder>(folders.office);
    write.text<Setting::SaveFolder>(folders.save);
    // Each flush closes a group, so a failed write is thrown before the next group starts, naming
    // the first write of its own group.
    store.flush();

    write.flag<Setting::CommentColor>(target.commentColorSelected());
    write.flag<Setting::CommentStyle>(target.commentStyleSelected());
    write.text<Setting::CommentClass>(target.commentClass());
    write.flag<Setting::ColBold>(target.colBold());
    write.flag<Setting::ColColor>(target.colColor());
    write.flag<Setting::VbaSyntax>(target.vbaSyntax());
    store.flush();

    // Checked only after two flushes: text that is no integer stops the save with the earlier
    // groups stored and nothing from here on written.
    const std::string tabText = target.tabSpaceLine0();
    const auto tabSpace = parseIntegerText(tabText);
    if (!tabSpace)
        throw SettingsError(notAnIntegerMessage(tabText));
    write.integer<Setting::TabSpace>(*tabSpace);
    write.flag<Setting::ReturnRight>(target.returnRight());

    // One copy serves all the font's rows, so the stored height and the size computed from it
    // agree.
    const ViewFont font = target.viewFont();
    write.integer<Setting::FontCharset>(font.charset);
    write.integer<Setting::FontColor>(font.color);
    write.integer<Setting::FontHeight>(font.height);
    write.text<Setting::FontName>(font.name);
    write.pitch<Setting::FontPitch>(font.pitch);
    write.integer<Setting::FontSize>(fontSizeInPoints(font.height, target.screenDpi()));
    write.flag<Setting::FontBold>(font.bold);
    write.flag<Setting::FontItalic>(font.italic);
    write.flag<Setting::FontUnderline>(font.underline);
    write.flag<Setting::FontStrikeOut>(font.strikeOut);
    write.flag<Setting::RichCopy>(target.richCopy());
    write.flag<Setting::Preview>(target.preview());
    write.flag<Setting::LineNumbers>(target.lineNumbers());
    // Without this flush, a failure in the last group would not be reported to the caller.
    store.flush();
}

} // namespace codavel
