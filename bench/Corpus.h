// A deterministic, realistic VBA source text of any size, for benchmarks and speed scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace codavel
{

// `bytes` bytes of VBA modules with CR LF line ends: tab- and space-indented procedures,
// comments (some Japanese, UTF-8), string literals and the characters < > & ".
std::string makeCorpus(std::size_t bytes, std::uint32_t seed = 1);

} // namespace codavel
