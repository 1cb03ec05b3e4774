// ADM XML parsing speed: `adm::parse_axml` against libexpat on the same generated document
// (2,000 objects of 100 Cartesian blocks each, about 72 MB), in the same run. The last line gives
// the ratio.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <expat.h>

#include "adm/adm.hpp"
#include "support/axml.hpp"

namespace {

const std::string& document() {
  static const std::string text = [] {
    quelt::test::AxmlBuilder builder;
    for (int o = 0; o < 2000; ++o) {
      std::vector<quelt::test::AxmlBlock> blocks(100);
      for (int b = 0; b < 100; ++b) {
        auto& block = blocks[static_cast<std::size_t>(b)];
        block.rtime = "00:00:" + std::to_string(b) + ".00000";
        block.duration = "00:00:01.00000";
        block.position = {{static_cast<float>(b - 50) / 100.0F, static_cast<float>(50 - b) / 100.0F,
                           static_cast<float>(b) / 400.0F}};
      }
      builder.object("Object " + std::to_string(o), std::move(blocks));
    }
    return builder.text();
  }();
  return text;
}

void parse_axml(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto index = quelt::adm::parse_axml(text);
    if (!index) state.SkipWithError(index.error().text().c_str());
    benchmark::DoNotOptimize(index);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Expat with handlers that only count, so it does the least work a reader can do.
struct Counts {
  std::size_t starts = 0;
  std::size_t text_bytes = 0;
};

void expat(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    Counts counts;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char*, const XML_Char**) { ++static_cast<Counts*>(data)->starts; },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char*, int length) {
      static_cast<Counts*>(data)->text_bytes += static_cast<std::size_t>(length);
    });
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK)
      state.SkipWithError(XML_ErrorString(XML_GetErrorCode(parser)));
    XML_ParserFree(parser);
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Repetitions of the two alternate in random order, so a change in the machine's load touches
// both alike; the ratio is taken from the medians.
BENCHMARK(parse_axml)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly();
BENCHMARK(expat)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly();

// Prints the two median speeds in MB/s and their ratio after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      const double mb_per_s = rate->second.value / 1e6;
      if (run.benchmark_name().starts_with("parse_axml")) ours_ = mb_per_s;
      if (run.benchmark_name().starts_with("expat")) expat_ = mb_per_s;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("axml of %.1f MB: parse_axml %.1f MB/s, expat %.1f MB/s, ratio ours/expat %.2f\n",
                static_cast<double>(document().size()) / 1e6, ours_, expat_,
                expat_ > 0 ? ours_ / expat_ : 0.0);
  }

 private:
  double ours_ = 0;
  double expat_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
