// Sizes that stop at the largest value instead of wrapping, for bounds of unbounded input.
#pragma once

#include <cstdint>
#include <limits>

namespace codavel
{

inline constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return b > kSaturated - a ? kSaturated : a + b;
}

constexpr std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b)
{
    return a != 0 && b > kSaturated / a ? kSaturated : a * b;
}

} // namespace codavel
