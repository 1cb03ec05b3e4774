// Building the 7.1.4 render plan of a generated Atmos-sized master: a 7.1.2 bed and 118 objects
// of 2,000 gliding blocks each (0.25 s blocks on a shared grid, about 8 minutes), 128 channels.
// Prints the time per plan and the peak heap the build takes on top of what was allocated
// before it; the target is under 1 s and under 200 MB.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include "adm/adm.hpp"
#include "inputs.hpp"
#include "support/axml.hpp"
#include "support/wave_builder.hpp"

// Every heap allocation of the process is counted, so the peak of one plan build can be read.
namespace {
std::atomic<std::size_t> heap_now{0};
std::atomic<std::size_t> heap_peak{0};

void* counted_alloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = heap_now.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  heap_now.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
  return counted_alloc(size);
}
void* operator new[](std::size_t size) {
  return counted_alloc(size);
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_free(p);
}

namespace {

using namespace quelt;

constexpr int object_count = 118;
constexpr int blocks_per_object = 2000;
constexpr std::uint16_t channels = 128;

// Each object circles the room at its own height, speed and phase; every block glides to the
// next point over its 0.25 s.
test::AxmlBuilder document() {
  test::AxmlBuilder builder;
  for (const char* label :
       {"M+030", "M-030", "M+000", "LFE1", "M+110", "M-110", "M+135", "M-135", "Lts", "Rts"})
    builder.bed(label);
  for (int o = 0; o < object_count; ++o) {
    std::vector<test::AxmlBlock> blocks(blocks_per_object);
    for (int b = 0; b < blocks_per_object; ++b) {
      auto& block = blocks[static_cast<std::size_t>(b)];
      const double t = b * 0.25;
      block.rtime = fmt::format("00:{:02}:{:08.5f}", static_cast<int>(t) / 60, std::fmod(t, 60.0));
      block.duration = "00:00:00.25000";
      const double angle = o * 0.7 + t * (0.1 + o * 0.003);
      block.position = {{static_cast<float>(std::sin(angle)), static_cast<float>(std::cos(angle)),
                         static_cast<float>(o % 5) / 4.0F}};
    }
    builder.object(fmt::format("Object {}", o + 1), std::move(blocks));
  }
  return builder;
}

// Written on first use and reused; a run cut short leaves only the partial file.
const std::filesystem::path& master() {
  static const std::filesystem::path path = [] {
    const auto dir = bench::bench_dir();
    std::filesystem::create_directories(dir);
    const auto p = dir / "render-plan-128ch-118x2000-v1.wav";
    if (std::filesystem::exists(p)) return p;
    const test::AxmlBuilder doc = document();
    const std::string text = doc.text();
    auto partial = p;
    partial += ".partial";
    test::WaveBuilder()
        .fmt(test::fmt_plain(1, channels, 48000, 24))
        .chunk("chna", doc.chna().bytes())
        .chunk("axml", test::Bytes(text.begin(), text.end()))
        .data(test::Bytes(std::size_t{channels} * 3, 0))
        .write(partial);
    std::filesystem::rename(partial, p);
    return p;
  }();
  return path;
}

void build_plan(benchmark::State& state) {
  const auto& path = master();
  for (auto _ : state) {
    auto plan = adm::parse_render_plan(path, channels);
    if (!plan || !*plan) {
      state.SkipWithError(plan ? "no plan" : plan.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(build_plan)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto& path = master();

  // One build on its own, for its peak heap and what it made.
  const std::size_t before = heap_now.load();
  heap_peak.store(before);
  const auto start = std::chrono::steady_clock::now();
  const auto plan = adm::parse_render_plan(path, channels);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const std::size_t peak = heap_peak.load() - before;
  if (!plan || !*plan) {
    std::fprintf(stderr, "plan failed: %s\n", plan ? "no plan" : plan.error().text().c_str());
    return 1;
  }
  const auto& p = **plan;

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf(
      "render plan of %s (%.1f MB): %zu beds, %zu objects, %zu breakpoints; one build %.3f s, "
      "peak heap %.1f MB, plan %.1f MB\n",
      path.filename().c_str(), static_cast<double>(std::filesystem::file_size(path)) / 1e6,
      p.layout.beds.size(), p.layout.objects.size(), p.times.size(), took.count(),
      static_cast<double>(peak) / 1e6,
      static_cast<double>((p.matrices.size() + p.visual.positions.size()) * sizeof(float)) / 1e6);
  return 0;
}
