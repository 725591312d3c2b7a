// codavel-bench-count RUNS [vba]: converts the 1 MB generated corpus RUNS times, for counting
// instructions and branch misses under valgrind (these machines offer no hardware counters).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Converter.h"
#include "Corpus.h"

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 1;
    codavel::ConversionOptions options;
    options.ColBold = options.ColColor = true;
    options.TabSpace = "4";
    options.VbaSyntax = argc > 2 && std::string(argv[2]) == "vba";
    const std::string input = codavel::makeCorpus(std::size_t { 1 } << 20);
    std::size_t lines = 0;
    for (const char c : input)
        lines += c == '\n';
    std::string out;
    for (int i = 0; i < runs; ++i)
        codavel::ConvertToHtml(input, options, out);
    std::printf("%zu bytes %zu lines %zu out\n", input.size(), lines, out.size());
}
