// Turns every line break of a byte stream into CR LF, chunk by chunk, without copying the bytes.
#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace codavel
{

// A lone CR and a lone LF each become CR LF; an existing CR LF stays, also when a chunk ends
// between its two bytes. The result is handed on as views into the chunk plus the one-byte
// texts that complete a pair, so text that already uses CR LF passes through without a copy.
class LineBreakNormaliser
{
public:
    template <class Emit> void feed(std::string_view chunk, Emit&& emit);
    // The end of the text: a CR that was the last byte gets its LF.
    template <class Emit> void finish(Emit&& emit);
    void reset() { pendingCr_ = false; }

private:
    static constexpr std::string_view kCr = "\r";
    static constexpr std::string_view kLf = "\n";
    bool pendingCr_ = false; // the last byte handed on was a CR whose follower is unknown
};

template <class Emit> void LineBreakNormaliser::feed(std::string_view chunk, Emit&& emit)
{
    const char* const s = chunk.data();
    const std::size_t n = chunk.size();
    if (n == 0)
        return;
    std::size_t start = 0;
    std::size_t i = 0;
    if (pendingCr_) {
        pendingCr_ = false;
        if (s[0] == '\n')
            i = 1;
        else
            emit(kLf);
    }
    while (i < n) {
#if defined(__SSE2__)
        // Sixteen bytes at a time while every CR in them is followed by its LF.
        while (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const unsigned cr
                = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
            const unsigned lf
                = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
            if (lf != (cr << 1))
                break;
            i += 16;
        }
        // One block (or the tail) byte by byte.
        const std::size_t stop = i + 16 < n ? i + 16 : n;
#else
        const std::size_t stop = n;
#endif
        while (i < stop) {
            const char c = s[i];
            if (c == '\r') {
                if (i + 1 == n) {
                    pendingCr_ = true;
                    ++i;
                } else if (s[i + 1] == '\n') {
                    i += 2;
                } else {
                    emit(std::string_view(s + start, i + 1 - start));
                    emit(kLf);
                    start = ++i;
                }
            } else if (c == '\n') {
                // Reached only for an LF without its CR: a paired LF is skipped above.
                emit(std::string_view(s + start, i - start));
                emit(kCr);
                start = i++;
            } else {
                ++i;
            }
        }
    }
    if (start < n)
        emit(std::string_view(s + start, n - start));
}

template <class Emit> void LineBreakNormaliser::finish(Emit&& emit)
{
    if (pendingCr_)
        emit(kLf);
    pendingCr_ = false;
}

} // namespace codavel
