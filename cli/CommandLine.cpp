// Argument reading for codavel-convert: long options with "=VALUE" or a separate value.
#include "CommandLine.h"

#include <string_view>
#include <utility>

#include "Converter.h"
#include "VbaProject.h"

namespace codavel
{

// Turns the argument list into one CommandLine and supplies the help text. parseCommandLine walks
// the arguments once from left to right, splits each option into a name and a possibly attached
// value, and stores what it finds without opening a file. Conflicts between exclusive options are
// refused when the second one is met, while a dependency on another option is checked after the
// last argument. Each refusal is a UsageError. The help spells its size limits out as digits, so
// these assertions stop the build when a constant changes and the text does not.
static_assert(kOutputBudget == 1073741824, "--help states the budget");
static_assert(kVbaContainerBudget == 268435456, "--help states the Office file's budget");

namespace
{

// The help as Linux gives it.
std::string posixUsageText()
{
    // usageText searches this text for "$TMPDIR (or /tmp)" and "xclip -o", so each phrase must
    // stay here word for word, without a line break inside it.
    return "codavel-convert - convert Visual Basic / VBA source code to an HTML fragment\n"
           "\n"
           "Usage: codavel-convert [OPTION]... [FILE]\n"
           "Convert FILE, or standard input when FILE is absent or -, into an HTML fragment\n"
           "on standard output: spaces and tabs become &nbsp;, line breaks <br>, the HTML\n"
           "special characters are escaped and comments are set in dark green.\n"
           "\n"
           "Options:\n"
           "      --span CLASS       mark comments with <span class=\"CLASS\"> instead of a\n"
           "                         font tag (CLASS may be empty)\n"
           "      --bold             set lines that start in the first column bold\n"
           "      --blue             set lines that start in the first column dark blue\n"
           "      --tab-space TEXT   non-breaking spaces per tab, an integer text (default 2)\n"
           "      --vba-syntax       read the text as VBA does: strings, Rem and comments\n"
           "                         continued with \" _\" count, keywords are dark blue\n"
           "                         (#000080, or class CLASS-keyword with --span) and\n"
           "                         comments green (#008000)\n"
           "      --line-numbers     start each line with its number, right-aligned in\n"
           "                         four columns and grey, not selectable in a browser\n"
           "      --raw              convert the bytes as they are; by default every line\n"
           "                         break (CR, LF or CR LF) becomes CR LF first\n"
           "      --page             write a complete HTML document: the fragment in a\n"
           "                         block of a fixed-pitch font, span classes turned\n"
           "                         into inline colours, and a charset of utf-8 when the\n"
           "                         input is UTF-8, else Shift_JIS when it is code page\n"
           "                         932, else windows-1252\n"
           "      --rtf              write an RTF document for word processors, slides\n"
           "                         and mail: the same colours and weights in MS Gothic,\n"
           "                         10 points, every character outside ASCII as \\uN;\n"
           "                         the input must be UTF-8\n"
           "      --list             list the VBA modules of the Office file FILE, a line\n"
           "                         each: the name, a tab, the kind (standard, class,\n"
           "                         document or form), in the project's order\n"
           "      --module NAME      convert the VBA module NAME of the Office file FILE;\n"
           "                         NAME as --list shows it, or the name itself\n"
           "      --all              convert every module of FILE into one fragment, each\n"
           "                         after a comment line ' ---- NAME ----\n"
           "      --keep-attributes  keep the Attribute VB_ lines at the top of a module\n"
           "  -o, --output FILE      write to FILE, replacing it only when the conversion\n"
           "                         succeeds, instead of to standard output; a symbolic\n"
           "                         link stays, what it points to is replaced; a device\n"
           "                         or FIFO is written to directly, as by a shell's >\n"
           "  -h, --help             display this help and exit\n"
           "      --version          output version information and exit\n"
           "\n"
           "An Office file is a workbook, document or presentation with macros (.xlsm,\n"
           ".xlam, .xlsb, .docm, .dotm, .pptm, .ppam, .xls, .doc, .ppt) or a bare\n"
           "vbaProject.bin. A module's text is converted as the file stores it, in the\n"
           "project's code page. A module name is shown on one line: a backslash as \\\\,\n"
           "a tab, line feed and carriage return as \\t, \\n and \\r, any other control\n"
           "character as \\x and two hex digits for each of its bytes. An Office file that\n"
           "is not a regular file is read into memory, up to 268435456 bytes (256 MiB).\n"
           "\n"
           "The fragment may be at most 1073741824 bytes (1 GiB): input that would give more\n"
           "is refused as soon as that is certain, before anything is written. Text input\n"
           "that is not a regular file (a pipe, a device) is read twice from a copy kept in\n"
           "memory and then in $TMPDIR (or /tmp), of at most as many bytes. With --page the\n"
           "document is larger than the fragment by its wrapper and inline colours.\n"
           "\n"
           "Errors in the text are found before anything is written. A read or write error,\n"
           "or a FILE that shrinks while it is converted, stops the run later: standard\n"
           "output then holds the part written before the error, while -o leaves its FILE\n"
           "as it was (a device or FIFO keeps what was written).\n"
           "\n"
           "Exit status is 0 on success, 1 on a conversion or input/output error and 2 on a\n"
           "usage error.\n"
           "\n"
           "Examples:\n"
           "  codavel-convert --bold --blue --tab-space 4 -o Module1.html Module1.bas\n"
           "  codavel-convert --page --span cmt -o Module1.html Module1.bas\n"
           "  codavel-convert --vba-syntax --rtf -o Module1.rtf Module1.bas\n"
           "  xclip -o | codavel-convert --span code-comment\n";
}

} // namespace

// Returns the POSIX text unchanged except on Windows, where two phrases are replaced in a copy of
// it.
std::string usageText()
{
    std::string text = posixUsageText();
#ifdef _WIN32
    // Windows keeps the copy in GetTempPathW's folder, and has no xclip.
    const std::pair<std::string_view, std::string_view> windows[] = {
        { "$TMPDIR (or /tmp)", "%TMP% (or %TEMP%)" },
        { "xclip -o", "type Module1.bas" },
    };
    // Only the first occurrence of a phrase is replaced. A phrase that is no longer in the text
    // makes find return npos, and replace then throws std::out_of_range.
    for (const auto& [posix, replacement] : windows)
        text.replace(text.find(posix), posix.size(), replacement);
#endif
    return text;
}

// An empty list gives the defaults: a conversion from standard input to standard output. A
// repeated --span, --tab-space or -o simply overwrites the earlier value, so the last one wins.
// Help and version return at once, which leaves later arguments unread and skips the check after
// the loop, but an error before them is still thrown.
CommandLine parseCommandLine(std::span<const char* const> args)
{
    CommandLine cmd;
    // Set by a bare "--", after which every argument is a file name: "-- -x.bas" reads the file
    // "-x.bas".
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // The emptiness test must come before arg[0]. A lone "-" and an empty argument both count
        // as the input file, so past this point an argument has a dash and at least one more
        // character.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            if (cmd.input)
                throw UsageError("more than one input file ('" + *cmd.input + "' and '"
                    + std::string(arg) + "')");
            cmd.input = std::string(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }

        // Split "--name=value" and "-oFILE"; remember whether a value came attached.
        std::string_view name = arg;
        // Absent and empty differ: "--span=" attaches an empty class, while "--span" alone takes
        // its value from the next argument.
        std::optional<std::string_view> attached;
        if (arg.starts_with("--")) {
            // Only the first "=" splits, so "--span=a=b" gives the name "--span" and the value
            // "a=b".
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                attached = arg.substr(eq + 1);
            }
        } else if (arg.size() > 2) {
            // Short options take the rest of the argument as their value and cannot be bundled:
            // "-oa.html" is "-o" with "a.html", and "-hx" is refused by flag().
            name = arg.substr(0, 2);
            attached = arg.substr(2);
        }
        // Gives the option's value, attached or from the next argument. The second case advances
        // the loop's own i so that the value is not read again as an option or file, hence one
        // call per option at most. The next argument is taken even when it starts with a dash:
        // "--span --bold" makes "--bold" the class.
        const auto value = [&]() -> std::string {
            if (attached)
                return std::string(*attached);
            if (i + 1 >= args.size())
                throw UsageError("option '" + std::string(name) + "' requires an argument");
            return args[++i];
        };
        // Options without a value call this before they take effect, otherwise "--bold=1" would
        // pass as "--bold".
        const auto flag = [&] {
            if (attached)
                throw UsageError("option '" + std::string(name) + "' takes no argument");
        };

        if (name == "--span") {
            // The choice of a span is recorded here and not by the class text, because the class
            // may be empty.
            cmd.options.CommentColor = false;
            cmd.options.CommentClass = value();
        } else if (name == "--bold") {
            flag();
            cmd.options.ColBold = true;
        } else if (name == "--blue") {
            flag();
            cmd.options.ColColor = true;
        } else if (name == "--tab-space") {
            // Kept as text and not checked here, so a value that is no integer raises no
            // UsageError.
            cmd.options.TabSpace = value();
        } else if (name == "--vba-syntax") {
            flag();
            cmd.options.VbaSyntax = true;
        } else if (name == "--line-numbers") {
            flag();
            cmd.options.LineNumbers = true;
        } else if (name == "--raw") {
            flag();
            cmd.raw = true;
        } else if (name == "--page" || name == "--rtf") {
            flag();
            // Repeating the same option is refused too, since its own flag is already set.
            if (cmd.page || cmd.rtf)
                throw UsageError("only one of --page and --rtf");
            (name == "--page" ? cmd.page : cmd.rtf) = true;
        } else if (name == "--list" || name == "--all" || name == "--module") {
            // The three options share one field, so a second one would silently replace the first
            // without this test.
            if (cmd.modules != CommandLine::Modules::None)
                throw UsageError("only one of --list, --module and --all");
            if (name == "--module") {
                cmd.modules = CommandLine::Modules::One;
                cmd.moduleName = value();
            } else {
                flag();
                cmd.modules
                    = name == "--list" ? CommandLine::Modules::List : CommandLine::Modules::All;
            }
        } else if (name == "--keep-attributes") {
            flag();
            // Whether a module option goes with it is decided after the loop, because that option
            // may still follow.
            cmd.keepAttributes = true;
        } else if (name == "-o" || name == "--output") {
            cmd.output = value();
        } else if (name == "-h" || name == "--help") {
            flag();
            cmd.action = CommandLine::Action::Help;
            return cmd;
        } else if (name == "--version") {
            flag();
            cmd.action = CommandLine::Action::Version;
            return cmd;
        } else {
            // Shows the argument as typed, with any attached value, where the other messages give
            // only the name.
            throw UsageError("unknown option '" + std::string(arg) + "'");
        }
    }
    // Checked once everything is read, so "--keep-attributes --all" and "--all --keep-attributes"
    // are equally valid. --list does not satisfy it, as a listing converts no module text.
    if (cmd.keepAttributes && cmd.modules != CommandLine::Modules::One
        && cmd.modules != CommandLine::Modules::All)
        throw UsageError("--keep-attributes needs --module or --all");
    return cmd;
}

} // namespace codavel
