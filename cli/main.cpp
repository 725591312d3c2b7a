// codavel-convert: the converter as a filter, streaming through fixed buffers in two passes.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include "CommandLine.h"
#include "Converter.h"
#include "LineBreaks.h"
#include "Output.h"
#include "PageCharset.h"
#include "Pasteable.h"
#include "Rtf.h"
#include "VbaProject.h"

#ifndef CODAVEL_VERSION
#error "CODAVEL_VERSION must come from the build"
#endif

namespace codavel
{
namespace
{

constexpr const char* kProgram = "codavel-convert";
constexpr std::size_t kChunk = std::size_t { 64 } << 10;
constexpr std::size_t kOutBuffer = std::size_t { 128 } << 10;
// A pipe's text is kept in memory up to this size, beyond it in an unlinked temporary file.
constexpr std::size_t kMemorySpool = std::size_t { 4 } << 20;
// Input beyond the budget gives a fragment beyond it unless nearly all of it writes nothing (a
// raw LF, a tab of width 0), so no more than that is kept of input that cannot be read again.
constexpr std::uint64_t kMaxKept = kOutputBudget;

IoError inputShrank(const std::string& name)
{
    return IoError(name + ": 変換中に入力が短くなりました");
}

#ifdef _WIN32
using FileStatus = struct _stat64;
using FileOffset = long long;
int statOf(int fd, FileStatus* st)
{
    return ::_fstat64(fd, st);
}
FileOffset seekTo(int fd, FileOffset at, int whence)
{
    return ::_lseeki64(fd, at, whence);
}
#else
using FileStatus = struct stat;
using FileOffset = off_t;
int statOf(int fd, FileStatus* st)
{
    return ::fstat(fd, st);
}
FileOffset seekTo(int fd, FileOffset at, int whence)
{
    return ::lseek(fd, at, whence);
}
#endif

// Closes a descriptor that this program opened.
struct FdGuard {
    int fd = -1;
    ~FdGuard()
    {
        if (fd > STDERR_FILENO)
            ::close(fd);
    }
};

#ifdef _WIN32
// Removed by the system when its last handle closes, however the process ends.
int openUnlinkedTemp(const std::string& name)
{
    std::wstring dir(MAX_PATH + 1, L'\0');
    dir.resize(GetTempPathW(DWORD(dir.size()), dir.data()));
    for (int attempt = 0;; ++attempt) {
        const std::wstring path = dir + L"codavel-convert-" + std::to_wstring(GetCurrentProcessId())
            + L"-" + std::to_wstring(attempt) + L".tmp";
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
            CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS && attempt < 100)
                continue;
            throw windowsError(name + " (temporary file)", GetLastError());
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            throw ioError(name + " (temporary file)", errno);
        }
        return fd;
    }
}

int openInput(const std::string& file)
{
    const std::wstring wide = widen(file);
    const int fd = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        const int error = errno;
        // The CRT refuses a directory as EACCES; say what it is, as elsewhere.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            throw ioError(file, EISDIR);
        throw ioError(file, error);
    }
    return fd;
}
#else
int openUnlinkedTemp(const std::string& name)
{
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env && *env ? env : "/tmp";
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    std::string path = dir + "/codavel-convert-XXXXXX";
    const int tmp = ::mkstemp(path.data());
    if (tmp < 0)
        throw ioError(name + " (temporary file in " + dir + ")", errno);
    ::unlink(path.c_str());
    return tmp;
}

int openInput(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ioError(file, errno);
    return fd;
}
#endif

// The input, read more than once by the converter (to size the output, then to write it). A regular
// file is read again from where it started; anything else is kept (spooled) while the first pass
// reads it.
class Input
{
public:
    Input(const std::optional<std::string>& file, char* buffer)
        : name_(file && *file != "-" ? *file : "standard input")
        , buffer_(buffer)
    {
        if (file && *file != "-") {
            own_.fd = openInput(*file);
            fd_ = own_.fd;
        }
        FileStatus st;
        if (statOf(fd_, &st) != 0)
            throw ioError(name_, errno);
        if (S_ISDIR(st.st_mode))
            throw ioError(name_, EISDIR);
        if (S_ISREG(st.st_mode)) {
            start_ = seekTo(fd_, 0, SEEK_CUR);
            seekable_ = start_ >= 0;
        }
    }

    // The first pass, which keeps what cannot be read again.
    template <class F> void firstPass(F&& chunk)
    {
        for (;;) {
            const std::size_t n = readSome(fd_, buffer_, kChunk, name_);
            if (n == 0)
                return;
            length_ += n;
            // First, so that a fragment known to be too large is refused before the keeping
            // limit is met.
            chunk(std::string_view(buffer_, n));
            if (!seekable_)
                keep(buffer_, n);
        }
    }

    // Whether the first pass keeps what it reads: the input cannot be read again.
    bool kept() const { return !seekable_; }

    // The second pass over exactly the bytes of the first.
    template <class F> void secondPass(F&& chunk)
    {
        if (!seekable_ && spool_.fd < 0) {
            for (std::size_t at = 0; at < memory_.size(); at += kChunk)
                chunk(std::string_view(memory_).substr(at, kChunk));
            return;
        }
        const int fd = seekable_ ? fd_ : spool_.fd;
        if (seekTo(fd, seekable_ ? start_ : 0, SEEK_SET) < 0)
            throw ioError(name_, errno);
        std::uint64_t left = length_;
        while (left > 0) {
            const std::size_t n = readSome(fd, buffer_,
                static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk)), name_);
            if (n == 0)
                throw inputShrank(name_);
            left -= n;
            chunk(std::string_view(buffer_, n));
        }
    }

private:
    void keep(const char* data, std::size_t n)
    {
        if (length_ > kMaxKept)
            throw IoError(name_ + ": 入力が大きすぎます (通常のファイル以外からは上限 "
                + std::to_string(kMaxKept) + " バイト)");
        if (spool_.fd < 0 && memory_.size() + n <= kMemorySpool) {
            memory_.append(data, n);
            return;
        }
        if (spool_.fd < 0) {
            spool_.fd = openUnlinkedTemp(name_);
            writeAll(spool_.fd, memory_.data(), memory_.size(), name_ + " (temporary file)");
            std::string().swap(memory_);
        }
        writeAll(spool_.fd, data, n, name_ + " (temporary file)");
    }

    std::string name_;
    char* buffer_;
    FdGuard own_;
    int fd_ = STDIN_FILENO;
    bool seekable_ = false;
    FileOffset start_ = 0;
    std::uint64_t length_ = 0;
    std::string memory_;
    FdGuard spool_;
};

// A text already in memory (a module of an Office file), read as Input is.
class TextInput
{
public:
    explicit TextInput(std::string text)
        : text_(std::move(text))
    {
    }
    bool kept() const { return false; }
    template <class F> void firstPass(F&& chunk) { secondPass(chunk); }
    template <class F> void secondPass(F&& chunk)
    {
        for (std::size_t at = 0; at < text_.size(); at += kChunk)
            chunk(std::string_view(text_).substr(at, kChunk));
    }

private:
    std::string text_;
};

// The text as the converter reads it: its line breaks made CR LF unless --raw, and on the first
// reading the page's charset noted.
template <class Source> class ConverterText final : public TextSource
{
public:
    ConverterText(const CommandLine& cmd, Source& input)
        : cmd_(cmd)
        , input_(input)
    {
    }
    void read(const Chunk& chunk) override
    {
        breaks_.reset();
        const auto through = [&](std::string_view piece) {
            if (cmd_.raw)
                chunk(piece);
            else
                breaks_.feed(piece, chunk);
        };
        if (std::exchange(first_, false))
            input_.firstPass([&](std::string_view piece) {
                if (cmd_.page || cmd_.rtf)
                    charset_.feed(piece);
                through(piece);
            });
        else
            input_.secondPass(through);
        if (!cmd_.raw)
            breaks_.finish(chunk);
    }
    bool mayBeEndless() const override { return input_.kept(); }
    std::string_view charset() const { return charset_.name(); }

private:
    const CommandLine& cmd_;
    Source& input_;
    LineBreakNormaliser breaks_;
    PageCharset charset_;
    bool first_ = true;
};

template <class Source> int convertFrom(const CommandLine& cmd, Source& input)
{
    ConverterText<Source> text(cmd, input);
    // The output is opened only once the fragment is known to fit: every error comes first.
    std::optional<AtomicFile> file;
    std::unique_ptr<char[]> outBuffer;
    std::optional<FdSink> sink;
    const Form form = cmd.rtf ? Form::Rtf : cmd.page ? Form::Pasteable : Form::Fragment;
    const std::uint64_t size
        = convertWithin(text, cmd.options, form, kOutputBudget, [&]() -> HtmlSink& {
              // RTF's \\u escapes are made from UTF-8; other bytes would become U+FFFD.
              if (cmd.rtf && text.charset() != "utf-8")
                  throw ConversionError("--rtf は UTF-8 のテキストだけを変換します (入力は "
                      + std::string(text.charset()) + ")");
              if (cmd.output && *cmd.output != "-")
                  file.emplace(*cmd.output);
              outBuffer.reset(new char[kOutBuffer]);
              sink.emplace(file ? file->fd() : STDOUT_FILENO,
                  std::span<char>(outBuffer.get(), kOutBuffer),
                  file ? file->name() : "standard output");
              if (cmd.page)
                  sink->writeDirect(pageOpen(text.charset()));
              if (cmd.rtf)
                  sink->writeDirect(rtfOpen());
              return *sink;
          });
    if (size > kOutputBudget)
        throw ConversionError(outputTooLargeMessage());
    sink->flush();
    if (cmd.page)
        sink->writeDirect(pageClose());
    if (cmd.rtf)
        sink->writeDirect(std::string(kRtfClose));
    if (file)
        file->commit();
    return 0;
}

int convert(const CommandLine& cmd)
{
    const std::unique_ptr<char[]> inBuffer(new char[kChunk]);
    Input input(cmd.input, inBuffer.get());
    return convertFrom(cmd, input);
}

// The whole of an Office file in one string, which the reader then takes over. It is read, not
// mapped, so that a file cut short while it is read ends in a message rather than a fault; input
// that is not a regular file is refused as soon as it passes the budget, and is kept nowhere else.
std::string readOfficeFile(const std::optional<std::string>& file, const std::string& name)
{
    FdGuard own;
    int fd = STDIN_FILENO;
    if (file && *file != "-")
        fd = own.fd = openInput(*file);
    FileStatus st;
    if (statOf(fd, &st) != 0)
        throw ioError(name, errno);
    if (S_ISDIR(st.st_mode))
        throw ioError(name, EISDIR);
    // What a regular file holds from where it is read; of other input nothing is known.
    std::uint64_t expected = 0;
    if (S_ISREG(st.st_mode)) {
        const FileOffset at = std::max<FileOffset>(seekTo(fd, 0, SEEK_CUR), 0);
        expected = st.st_size > at ? static_cast<std::uint64_t>(st.st_size - at) : 0;
    }
    const std::string tooLarge = name + ": Office ファイルが大きすぎます";
    if (expected > kVbaContainerBudget)
        throw IoError(tooLarge);
    std::string bytes;
    // One byte more than expected lets the end be read without growing the string.
    bytes.reserve(static_cast<std::size_t>(S_ISREG(st.st_mode) ? expected + 1 : kChunk));
    const std::unique_ptr<char[]> chunk(new char[kChunk]);
    for (;;) {
        const std::size_t n = readSome(fd, chunk.get(), kChunk, name);
        if (n == 0)
            break;
        if (bytes.size() + n > kVbaContainerBudget)
            throw IoError(tooLarge);
        bytes.append(chunk.get(), n);
    }
    if (bytes.size() < expected)
        throw inputShrank(name);
    return bytes;
}

// The VBA modules of an Office file: listed, or their text converted as a file's would be.
int convertModules(const CommandLine& cmd)
{
    const std::string name = cmd.input && *cmd.input != "-" ? *cmd.input : "standard input";
    std::optional<VbaProject> project;
    std::string text;
    try {
        project.emplace(readOfficeFile(cmd.input, name));
        const std::vector<VbaModule>& modules = project->modules();
        if (cmd.modules == CommandLine::Modules::List) {
            for (const VbaModule& m : modules)
                text.append(shownName(m, project->codePage()))
                    .append("\t")
                    .append(moduleKindName(m.kind))
                    .append("\n");
            std::optional<AtomicFile> out;
            if (cmd.output && *cmd.output != "-")
                out.emplace(*cmd.output);
            writeAll(out ? out->fd() : STDOUT_FILENO, text.data(), text.size(),
                out ? out->name() : "standard output");
            if (out)
                out->commit();
            return 0;
        }
        if (cmd.modules == CommandLine::Modules::One) {
            const std::optional<std::size_t> index = findModule(*project, cmd.moduleName);
            if (!index)
                throw IoError(name + ": モジュール " + escapedName(cmd.moduleName, kUtf8CodePage)
                    + " がありません");
            text = project->source(*index, cmd.keepAttributes);
        } else {
            // The comment lines are in the code page of the modules' bytes.
            for (std::size_t i = 0; i < modules.size(); ++i)
                appendModuleSection(text, modules[i].name, project->codePage(),
                    project->source(i, cmd.keepAttributes));
        }
    } catch (const VbaError& e) {
        throw IoError(name + ": " + e.what());
    }
    project.reset();
    TextInput input(std::move(text));
    return convertFrom(cmd, input);
}

void fail(const std::string& message)
{
    const std::string line = std::string(kProgram) + ": " + message + "\n";
#ifdef _WIN32
    // A console shows UTF-16; bytes would show in its code page.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetFileType(err) == FILE_TYPE_CHAR && GetConsoleMode(err, &mode)) {
        const std::wstring wide = widen(line);
        DWORD written = 0;
        WriteConsoleW(err, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
#endif
    // Nothing more can be done when even the message cannot be written.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

} // namespace
} // namespace codavel

#ifdef _WIN32
namespace
{

// The arguments as UTF-8 from the wide command line: argv holds them in the ANSI code page,
// which cannot spell every file name.
std::vector<std::string> wideArguments()
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    LocalFree(wide);
    return args;
}

} // namespace
#endif

int main(int argc, char** argv)
{
    using namespace codavel;
#ifdef SIGPIPE
    // A closed pipe on the output is reported as an error, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef _WIN32
    // The bytes as they are: text mode would turn LF into CR LF and end input at 0x1A.
    ::_setmode(STDIN_FILENO, _O_BINARY);
    ::_setmode(STDOUT_FILENO, _O_BINARY);
    ::_setmode(STDERR_FILENO, _O_BINARY);
    const std::vector<std::string> wide = wideArguments();
    std::vector<const char*> pointers;
    for (const std::string& arg : wide)
        pointers.push_back(arg.c_str());
    const std::span<const char* const> args(pointers);
    (void)argc;
    (void)argv;
#else
    const std::span<const char* const> args(argv + 1, argc > 0 ? argc - 1 : 0);
#endif
    removeTemporaryOnSignals();
    CommandLine cmd;
    try {
        cmd = parseCommandLine(args);
    } catch (const UsageError& e) {
        fail(std::string(e.what()) + "\nTry '" + kProgram + " --help' for more information.");
        return 2;
    }
    try {
        switch (cmd.action) {
        case CommandLine::Action::Help: {
            const std::string text = usageText();
            writeAll(STDOUT_FILENO, text.data(), text.size(), "standard output");
            return 0;
        }
        case CommandLine::Action::Version: {
            const std::string text = std::string(kProgram) + " " + CODAVEL_VERSION + "\n";
            writeAll(STDOUT_FILENO, text.data(), text.size(), "standard output");
            return 0;
        }
        case CommandLine::Action::Convert:
            return cmd.modules == CommandLine::Modules::None ? convert(cmd) : convertModules(cmd);
        }
    } catch (const std::bad_alloc&) {
        fail("メモリが不足しています");
    } catch (const std::exception& e) {
        fail(e.what());
    }
    return 1;
}
