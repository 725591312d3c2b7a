// codavel-corpus SIZE [SEED]: writes the generated corpus to standard output (SIZE in bytes,
// or with a K or M suffix).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Corpus.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: codavel-corpus SIZE[K|M] [SEED]\n");
        return 2;
    }
    char* end = nullptr;
    unsigned long long size = std::strtoull(argv[1], &end, 10);
    if (*end == 'K' || *end == 'k')
        size <<= 10, ++end;
    else if (*end == 'M' || *end == 'm')
        size <<= 20, ++end;
    if (end == argv[1] || *end != '\0') {
        std::fprintf(stderr, "codavel-corpus: bad size '%s'\n", argv[1]);
        return 2;
    }
    const auto seed
        = argc == 3 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1u;
    const std::string corpus = codavel::makeCorpus(static_cast<std::size_t>(size), seed);
    if (std::fwrite(corpus.data(), 1, corpus.size(), stdout) != corpus.size()
        || std::fflush(stdout) != 0) {
        std::perror("codavel-corpus");
        return 1;
    }
    return 0;
}
