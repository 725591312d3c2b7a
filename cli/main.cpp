// codavel-convert: the converter as a filter, streaming through fixed buffers in two passes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "Converter.h"
#include "Files.h"
#include "LineBreaks.h"
#include "Output.h"
#include "PageCharset.h"
#include "Pasteable.h"
#include "Rtf.h"
#include "Saturating.h"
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

// Closes a descriptor that this program opened.
struct FdGuard {
    int fd = -1;
    ~FdGuard()
    {
        if (fd > 2)
            closeFile(fd);
    }
};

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
            own_.fd = openForReading(*file);
            fd_ = own_.fd;
        }
        const FileStatus st = statusOf(fd_, name_);
        if (st.directory)
            throw ioError(name_, EISDIR);
        if (st.regular) {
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
    int fd_ = kStandardInput;
    bool seekable_ = false;
    std::int64_t start_ = 0;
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
    int fd = kStandardInput;
    if (file && *file != "-")
        fd = own.fd = openForReading(*file);
    const FileStatus st = statusOf(fd, name);
    if (st.directory)
        throw ioError(name, EISDIR);
    // What a regular file holds from where it is read; of other input nothing is known.
    std::uint64_t expected = 0;
    if (st.regular) {
        const auto at
            = static_cast<std::uint64_t>(std::max<std::int64_t>(seekTo(fd, 0, SEEK_CUR), 0));
        expected = st.size > at ? st.size - at : 0;
    }
    const std::string tooLarge = name + ": Office ファイルが大きすぎます";
    if (expected > kVbaContainerBudget)
        throw IoError(tooLarge);
    std::string bytes;
    // One byte more than expected lets the end be read without growing the string.
    bytes.reserve(static_cast<std::size_t>(st.regular ? expected + 1 : kChunk));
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
            writeAll(out ? out->fd() : kStandardOutput, text.data(), text.size(),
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
    writeErrorText(std::string(kProgram) + ": " + message + "\n");
}

} // namespace
} // namespace codavel

int main(int argc, char** argv)
{
    using namespace codavel;
    prepareStandardStreams();
    const std::vector<std::string> arguments = programArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& arg : arguments)
        pointers.push_back(arg.c_str());
    const std::span<const char* const> args(pointers);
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
            writeAll(kStandardOutput, text.data(), text.size(), "standard output");
            return 0;
        }
        case CommandLine::Action::Version: {
            const std::string text = std::string(kProgram) + " " + CODAVEL_VERSION + "\n";
            writeAll(kStandardOutput, text.data(), text.size(), "standard output");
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
