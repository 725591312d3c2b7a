// The command-line converter's arguments, read into the options of one conversion.
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "ConversionOptions.h"

namespace codavel
{

// Arguments that do not make a valid command; what() is the short reason.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    enum class Action { Convert, Help, Version };
    Action action = Action::Convert;
    ConversionOptions options;
    bool raw = false; // hand the bytes over without CR LF normalisation
    bool page = false; // a complete HTML document around the self-contained fragment
    bool rtf = false; // a complete RTF document
    // The VBA modules of an Office FILE: listed, one converted, or all converted.
    enum class Modules { None, List, One, All };
    Modules modules = Modules::None;
    std::string moduleName; // with Modules::One
    bool keepAttributes = false;
    std::optional<std::string> input; // absent or "-": standard input
    std::optional<std::string> output; // absent or "-": standard output
};

// Reads the arguments after the program name; throws UsageError. "--help" and "--version"
// stop the reading where they stand.
CommandLine parseCommandLine(std::span<const char* const> args);

// The --help text.
std::string usageText();

} // namespace codavel
