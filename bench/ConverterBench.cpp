// Conversion speed on the generated corpus, in input bytes per second.
#include <benchmark/benchmark.h>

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

// A fragment one byte over its budget: the quick bound, then the exact count that refuses it.
void BM_RefusedAtItsSize(benchmark::State& state)
{
    const std::string& input = corpus(static_cast<std::size_t>(state.range(0)));
    const auto options = benchOptions(false);
    std::string out;
    codavel::ConvertToHtml(input, options, out);
    const std::uint64_t budget = out.size() - 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            codavel::convertWithin(input, options, codavel::Form::Fragment, budget, out));
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_RefusedAtItsSize)->ArgName("MB")->Arg(1)->Arg(20);

} // namespace

BENCHMARK_MAIN();
