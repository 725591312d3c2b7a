// The VBA reading: strings, bracketed names, comments (with Rem and continued lines) and
// keywords, as the language reads them, told to the writer as classes of text.
#pragma once

#include <cstdint>
#include <string_view>

#include "VbaKeywords.h"
#include "Writer.h"

namespace codavel
{

namespace vba
{
struct Entry;
struct WordKey;
} // namespace vba

class VbaReading
{
public:
    explicit VbaReading(const Writer& w);
    template <class Out> void read(std::string_view chunk, Writer& w, Out& out);
    // A word held at the text's end is decided there.
    template <class Out> void finish(Writer& w, Out& out);
    void reset() { s_ = State(); }

    // An upper bound of what read() writes for `chunk`, with what finish() may add, quicker
    // while it is below `left`; and a lower bound, from its bytes alone and never failing.
    std::uint64_t bound(std::string_view chunk, Writer& w, std::uint64_t left) const;
    std::uint64_t least(std::string_view chunk, const Writer& w) const;

private:
    struct Follow;
    template <class Out> void startLine(char first, Writer& w, Out& out);
    void endLine();
    void startStatement();
    template <class Out> const char* code(const char* p, const char* e, Writer& w, Out& out);
    template <class Out>
    const char* word(const char* p, const char* e, std::uint8_t all, Writer& w, Out& out);
    template <class Out> const char* shortWord(const char* p, const char* e, Writer& w, Out& out);
    template <class Out> const char* resume(const char* p, const char* e, Writer& w, Out& out);
    template <class Out>
    const char* wordEnds(const char* word, std::size_t n, std::size_t readable, const char* q,
        const char* e, Writer& w, Out& out);
    template <class Out>
    const char* readWord(const char* word, std::size_t n, std::size_t readable,
        const vba::Entry& entry, const char* q, const char* e, Writer& w, Out& out);
    template <class Out>
    void putWord(const char* word, std::size_t n, std::size_t readable, const vba::Entry& entry,
        const Follow& follow, Writer& w, Out& out);
    template <class Out> void putHeld(const Follow& follow, Writer& w, Out& out);
    template <class Out>
    bool putDirective(const char* word, std::size_t n, std::size_t readable, vba::WordKey key,
        Writer& w, Out& out);
    template <class Out> const char* endIf(const char* p, const char* e, Writer& w, Out& out);
    template <class Out> void putEndIf(Writer& w, Out& out);
    template <class Out> void notEndIf(Writer& w, Out& out);
    template <class Out> void putHash(Writer& w, Out& out);
    template <class Out> void putBlanks(Writer& w, Out& out);
    template <class Out> void colon(Writer& w, Out& out);
    bool isCommand(const vba::Entry& entry) const;
    static vba::WordKey keyFrom(const char* word, std::size_t n, std::size_t readable);
    bool inContext(VbaContext context, const Follow& follow) const;
    void afterKeyword(const vba::Entry& entry);
    template <class Out> const char* comment(const char* p, const char* e, Writer& w, Out& out);
    template <class Out> const char* quoted(const char* p, const char* e, Writer& w, Out& out);
    template <class Out> void openComment(Writer& w, Out& out);
    bool joins(const char* underscore, const char* q, const char* e);
    void settleJoin(const char* p, const char* e);

    struct State {
        enum class Mode : std::uint8_t { Code, String, Bracket, Comment };
        // The statement the words are in, for the words that are keywords only inside one.
        enum class Statement : std::uint8_t { Other, Option, Open, Declare, For };
        // A word whose reading waits for what follows it: its letters may go on, a ':' after it
        // may start ":=", or blanks after it hide the byte that decides; or a "#End" waits for
        // the blanks and the If that make it one directive with them.
        enum class Held : std::uint8_t { None, Letters, Colon, Blanks, EndIf };
        // Most words clear these four: side by side, one store does it.
        bool statementStart = true; // only blanks since the line's start, a colon, Then or Else
        bool lineHead = true; // only blanks since the line's start: a number here is a label
        bool afterDot = false;
        std::uint8_t after = 0; // what the last word makes of the next one, across blanks
        Mode mode = Mode::Code;
        Statement statement = Statement::Other;
        Held held = Held::None;
        bool newLine = true; // the next byte starts a line as VBA reads lines
        bool inWord = false; // inside a word that is no keyword
        bool labelWord = false; // and that word is a line number so far
        bool afterHigh = false; // the last byte read was 0x80 or above
        bool afterCr = false; // the last chunk ended in a CR
        std::uint8_t goesOn = 0; // a comment or a statement going on in the next line
        std::uint8_t joinPending = 0; // a " _" ends the chunk, or it and blanks: the next decides
        char lastByte = 0; // of the chunk before
        bool hash = false; // a '#' starting a statement, held for the directive it may start
        std::uint8_t tail = 0; // see tailAfter
        std::uint8_t heldLength = 0;
        char heldBytes[16] = {};
        std::uint64_t heldSpaces = 0, heldTabs = 0;
    } s_;
    PieceTable stringPieces_, bracketPieces_; // the markup's, stopping at the closing byte
    PieceTable codePieces_; // the markup's, stopping where a run of code outside words ends
    const char* chunk_ = nullptr; // the start of the chunk being read
};

} // namespace codavel
