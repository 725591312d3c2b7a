// libFuzzer target for the VBA reader: the first byte picks what the rest is, a whole file
// (zip, compound file), a `dir` stream, or a compressed container.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Ovba.h"
#include "VbaProject.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace codavel;
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 3) {
        case 0: {
            VbaProject project(input);
            for (std::size_t i = 0; i < project.modules().size(); ++i) {
                const std::string kept = project.source(i, true);
                if (withoutAttributes(kept).size() > kept.size())
                    __builtin_trap();
                // A shown name takes one line and finds a module of that same shown name.
                const std::string shown = shownName(project.modules()[i], project.codePage());
                if (std::any_of(shown.begin(), shown.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
                    __builtin_trap();
                const std::optional<std::size_t> found = findModule(project, shown);
                if (!found || shownName(project.modules()[*found], project.codePage()) != shown)
                    __builtin_trap();
            }
            break;
        }
        case 1:
            (void)parseDir(input);
            break;
        case 2: {
            std::string out;
            decompressOvba(input, out, 1 << 20);
            if (out.size() > (1u << 20))
                __builtin_trap();
            break;
        }
        }
    } catch (const VbaError&) {
        // A clear error is the expected end of a damaged input.
    }
    return 0;
}
