// Conversion speed on the generated corpus, in input bytes per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "Converter.h"
#include "Corpus.h"

namespace
{

codavel::ConversionOptions benchOptions(bool span)
{
    codavel::ConversionOptions options;
    options.CommentColor = !span;
    options.CommentClass = std::string("cmt");
    options.ColBold = true;
    options.ColColor = true;
    options.TabSpace = std::string("4");
    return options;
}

const std::string& corpus(std::size_t megabytes)
{
    if (megabytes == 1) {
        static const std::string small = codavel::makeCorpus(std::size_t { 1 } << 20);
        return small;
    }
    static const std::string large = codavel::makeCorpus(std::size_t { 20 } << 20);
    return large;
}

// The whole conversion (size bound, then write) into an output string that is reused.
void convertRepeatedly(benchmark::State& state, const codavel::ConversionOptions& options)
{
    const std::string& input = corpus(static_cast<std::size_t>(state.range(0)));
    std::string out;
    codavel::ConvertToHtml(input, options, out);
    for (auto _ : state) {
        codavel::ConvertToHtml(input, options, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
    state.counters["out/in"] = static_cast<double>(out.size()) / static_cast<double>(input.size());
}

void BM_ConvertToHtml(benchmark::State& state)
{
    convertRepeatedly(state, benchOptions(state.range(1) != 0));
}
BENCHMARK(BM_ConvertToHtml)
    ->ArgNames({ "MB", "span" })
    ->Args({ 1, 0 })
    ->Args({ 20, 0 })
    ->Args({ 1, 1 })
    ->Args({ 20, 1 });

// The same with the VBA reading: strings, Rem, continued comments and keywords.
void BM_ConvertVbaSyntax(benchmark::State& state)
{
    auto options = benchOptions(state.range(1) != 0);
    options.VbaSyntax = true;
    convertRepeatedly(state, options);
}
BENCHMARK(BM_ConvertVbaSyntax)
    ->ArgNames({ "MB", "span" })
    ->Args({ 1, 0 })
    ->Args({ 20, 0 })
    ->Args({ 1, 1 });

// The measuring pass alone.
void BM_MeasureHtml(benchmark::State& state)
{
    const std::string& input = corpus(static_cast<std::size_t>(state.range(0)));
    const auto options = benchOptions(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(codavel::measureHtml(input, options));
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_MeasureHtml)->ArgName("MB")->Arg(1)->Arg(20);

// The quick size bound that settles the budget before the writing pass. It reads the text only
// up to its first tab, so it runs here on the corpus without tabs: its slowest case.
void BM_BoundHtml(benchmark::State& state)
{
    std::string input = corpus(static_cast<std::size_t>(state.range(0)));
    std::replace(input.begin(), input.end(), '\t', ' ');
    const auto options = benchOptions(false);
    for (auto _ : state) {
        codavel::HtmlConverter converter(options);
        benchmark::DoNotOptimize(converter.bound(input));
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_BoundHtml)->ArgName("MB")->Arg(1)->Arg(20);

} // namespace

BENCHMARK_MAIN();
