// What the platform files of the file layer share, and no caller sees.
#pragma once

#include <cstddef>
#include <string>

namespace codavel::detail
{

// What the system takes of [data, data + size) in one write; throws IoError.
std::size_t writeSome(int fd, const char* data, std::size_t size, const std::string& name);

// Six letters or digits for a temporary file's name.
std::string randomSuffix();

} // namespace codavel::detail
