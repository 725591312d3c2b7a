// The program's one line-break rule: every line break becomes CR LF, chunk by chunk, without
// copying the text; over bytes for the command-line tool and over UTF-16 for the window.
#pragma once

#include <cstddef>
#include <string_view>

namespace codavel
{

// A lone CR and a lone LF each become CR LF; an existing CR LF stays, also when a chunk ends
// between its two characters. The result is handed on as views into the chunk plus the
// one-character texts that complete a pair, so text that already uses CR LF passes through
// without a copy, each piece in order to `sink` (never named emit: Qt makes that word a macro).
// Char is char (bytes) or char16_t (UTF-16 units).
template <class Char> class BasicLineBreakNormaliser
{
public:
    using View = std::basic_string_view<Char>;

    template <class Sink> void feed(View chunk, Sink&& sink);
    // The end of the text: a CR that was the last character gets its LF.
    template <class Sink> void finish(Sink&& sink);
    void reset() { pendingCr_ = false; }

private:
    static constexpr Char kCr = Char('\r');
    static constexpr Char kLf = Char('\n');
    bool pendingCr_ = false; // the last character handed on was a CR whose follower is unknown
};

using LineBreakNormaliser = BasicLineBreakNormaliser<char>;
using Utf16LineBreakNormaliser = BasicLineBreakNormaliser<char16_t>;

template <class Char>
template <class Sink>
void BasicLineBreakNormaliser<Char>::feed(View chunk, Sink&& sink)
{
    const Char* const s = chunk.data();
    const std::size_t n = chunk.size();
    if (n == 0)
        return;
    std::size_t start = 0;
    std::size_t i = 0;
    if (pendingCr_) {
        pendingCr_ = false;
        if (s[0] == kLf)
            i = 1;
        else
            sink(View(&kLf, 1));
    }
    while (i < n) {
        const Char c = s[i];
        if (c == kCr) {
            if (i + 1 == n) {
                pendingCr_ = true;
                ++i;
            } else if (s[i + 1] == kLf) {
                i += 2;
            } else {
                sink(View(s + start, i + 1 - start));
                sink(View(&kLf, 1));
                start = ++i;
            }
        } else if (c == kLf) {
            // Reached only for an LF without its CR: a paired LF is skipped above.
            sink(View(s + start, i - start));
            sink(View(&kCr, 1));
            start = i++;
        } else {
            ++i;
        }
    }
    if (start < n)
        sink(View(s + start, n - start));
}

template <class Char> template <class Sink> void BasicLineBreakNormaliser<Char>::finish(Sink&& sink)
{
    if (pendingCr_)
        sink(View(&kLf, 1));
    pendingCr_ = false;
}

} // namespace codavel
