// Little-endian fields of untrusted bytes, the reader's budget and its two common errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "VbaError.h"

namespace codavel
{

[[noreturn]] inline void throwDamaged(const char* what)
{
    throw VbaError(VbaError::Kind::Damaged, std::string("ファイルが壊れています (") + what + ")");
}

[[noreturn]] inline void throwTooLarge(const char* what)
{
    throw VbaError(
        VbaError::Kind::TooLarge, std::string("展開後の大きさが上限を超えます (") + what + ")");
}

// What the reader holds of one file at a time, under one limit: each part is taken before it
// is made, or made within what is left, and given back when it goes.
class Budget
{
public:
    explicit Budget(std::uint64_t limit)
        : left_(limit)
    {
    }
    std::uint64_t left() const { return left_; }
    void take(std::uint64_t n, const char* what)
    {
        if (n > left_)
            throwTooLarge(what);
        left_ -= n;
    }
    void give(std::uint64_t n) { left_ += n; }

private:
    std::uint64_t left_;
};

// A part of a budget, given back when it goes (also when its owner's constructor throws).
class Taken
{
public:
    explicit Taken(Budget& budget)
        : budget_(budget)
    {
    }
    ~Taken() { budget_.give(n_); }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;
    void add(std::uint64_t n, const char* what)
    {
        budget_.take(n, what);
        n_ += n;
    }

private:
    Budget& budget_;
    std::uint64_t n_ = 0;
};

// The caller has checked that the field lies inside `s`.
inline std::uint16_t le16(std::string_view s, std::size_t at)
{
    return static_cast<std::uint16_t>(
        static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

inline std::uint32_t le32(std::string_view s, std::size_t at)
{
    return static_cast<std::uint32_t>(le16(s, at))
        | static_cast<std::uint32_t>(le16(s, at + 2)) << 16;
}

inline std::uint64_t le64(std::string_view s, std::size_t at)
{
    return static_cast<std::uint64_t>(le32(s, at))
        | static_cast<std::uint64_t>(le32(s, at + 4)) << 32;
}

// Whether [at, at + n) lies inside a range of `size` bytes, without overflow.
inline bool fits(std::uint64_t at, std::uint64_t n, std::uint64_t size)
{
    return at <= size && n <= size - at;
}

} // namespace codavel
