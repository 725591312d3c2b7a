// The reader's one error type.
#pragma once

#include <stdexcept>
#include <string>

namespace codavel
{

// A file the reader cannot take; what() is the Japanese message for the user.
class VbaError : public std::runtime_error
{
public:
    enum class Kind { NotOffice, NoProject, Damaged, TooLarge, Encrypted, Unsupported };
    VbaError(Kind kind, const std::string& message)
        : std::runtime_error(message)
        , kind_(kind)
    {
    }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

} // namespace codavel
