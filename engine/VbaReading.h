// The VBA reading: strings, bracketed names, comments (with Rem and continued lines) and
// keywords, as the language reads them, told to the writer as classes of text.
#pragma once

#include <cstdint>
#include <string_view>

#include "Writer.h"

namespace codavel
{

class VbaReading
{
public:
    template <class Out> void read(std::string_view chunk, Writer& w, Out& out);
    // A word held at the text's end is decided there.
    template <class Out> void finish(Writer& w, Out& out);
    void reset() { s_ = State(); }

    // An upper bound of what read() writes for `chunk`, with what finish() may add; and a
    // lower bound, from its bytes alone and never failing.
    std::uint64_t bound(std::string_view chunk, Writer& w) const;
    std::uint64_t least(std::string_view chunk, const Writer& w) const;

private:
    template <class Out> void startLine(char first, Writer& w, Out& out);
    void endLine();
    template <class Out> const char* code(const char* p, const char* e, Writer& w, Out& out);
    template <class Out> const char* word(const char* p, const char* e, Writer& w, Out& out);
    template <class Out> const char* heldWord(const char* p, const char* e, Writer& w, Out& out);
    template <class Out>
    void putWord(const char* word, std::size_t n, std::size_t readable, int next, Writer& w,
        Out& out, bool candidate);
    template <class Out> const char* comment(const char* p, const char* e, Writer& w, Out& out);
    template <class Out> const char* quoted(const char* p, const char* e, Writer& w, Out& out);
    template <class Out> void openComment(Writer& w, Out& out);

    struct State {
        enum class Mode : std::uint8_t { Code, String, Bracket, Comment };
        Mode mode = Mode::Code;
        bool newLine = true; // the next byte starts a line as VBA reads lines
        bool statementStart = true; // only blanks since the line's start, a colon, Then or Else
        bool afterDot = false;
        bool inWord = false; // inside a word that is no keyword
        bool afterHigh = false; // the last byte read was 0x80 or above
        bool afterCr = false; // the last chunk ended in a CR
        bool continued = false; // the comment goes on in the next line
        std::uint8_t tail = 0; // see tailAfter
        std::uint8_t held = 0; // bytes of a word that may be a keyword, held to its end
        char heldBytes[16] = {};
    } s_;
};

} // namespace codavel
