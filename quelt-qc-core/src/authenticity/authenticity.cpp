#include "authenticity/authenticity.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "adm/render_plan.hpp"
#include "non_finite/non_finite.hpp"
#include "pool/pool.hpp"
#include "render/render.hpp"

namespace quelt::authenticity {

std::string_view verdict_word(AuthenticityVerdict verdict) {
  constexpr std::array<std::string_view, 3> words = {"likely-discrete", "inconclusive",
                                                     "likely-synthetic"};
  return words.at(static_cast<std::size_t>(verdict));
}

void write_json(json::Writer& w, const AuthenticityReport& report) {
  w.begin_object()
      .field("score", static_cast<unsigned>(report.score))
      .field("verdict", verdict_word(report.verdict))
      .field("height_coherence", report.height_coherence)
      .field("overhead_redundancy", report.overhead_redundancy)
      .field("envelope_similarity", report.envelope_similarity)
      .field("comb_term", report.comb_term)
      .field("comb_prominence", report.comb_prominence)
      .field("comb_delay_ms", report.comb_delay_ms)
      .field("object_static_ratio", report.object_static_ratio)
      .end_object();
}

namespace {

using Spectrum = std::vector<std::complex<float>>;

// Spectral sums run over bins 0 … 2047 at most.
constexpr std::size_t sum_bins = segment_len / 2;
// The cepstrum: a 2048-point transform of the mean log-magnitude spectrum, read at quefrencies
// 3 … 200 (combs of teeth 3 to 200 bins apart).
constexpr std::size_t cepstrum_len = 2048;
constexpr std::size_t first_quefrency = 3;
constexpr std::size_t last_quefrency = 200;
constexpr std::size_t median_rank = 99;  // of the 198 values of quefrencies 3 … 200
// A measure rests on at least this many segments; fewer leave it at 0.
constexpr std::size_t min_segments = 4;
// A segment whose RMS is not above this carries nothing to compare.
constexpr float active_rms = 0.001F;
// An object that moves no further than this on each axis counts as static.
constexpr float static_travel = 0.001F;

// Roles in frame order.
constexpr std::size_t role_count = StreamAnalysis::roles;
enum Role : std::uint8_t { role_l, role_r, role_ltf, role_rtf, role_ltr, role_rtr };
struct Pair {
  Role x;
  Role y;
};
// The four height/front pairs, then the two overhead pairs (front with rear, per side).
constexpr std::array<Pair, 6> pairs = {{{role_ltf, role_l},
                                        {role_ltr, role_l},
                                        {role_rtf, role_r},
                                        {role_rtr, role_r},
                                        {role_ltf, role_ltr},
                                        {role_rtf, role_rtr}}};
constexpr std::size_t height_pairs = 4;
// The height channels searched for comb ripple, in this order.
constexpr std::array<Role, 4> comb_roles = {role_ltf, role_ltr, role_rtf, role_rtr};

// The periodic Hann window of n points, computed in f32.
std::vector<float> hann(std::size_t n) {
  constexpr auto two_pi = static_cast<float>(2.0 * 3.14159265358979323846);
  std::vector<float> w(n);
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = 0.5F * (1.0F - std::cos(static_cast<float>(i) * two_pi / static_cast<float>(n)));
  }
  return w;
}

bool is_active(const float* x) {
  float energy = 0;
  for (std::size_t i = 0; i < segment_len; ++i)
    energy += x[i] * x[i];
  return std::sqrt(energy / static_cast<float>(segment_len)) > active_rms;
}

// Transforms one windowed segment into `out` (2049 bins).
void transform_segment(fft::RealForward<float>& transform, std::span<const float> window,
                       const float* x, Spectrum& out) {
  const std::span<float> input = transform.input();
  for (std::size_t i = 0; i < segment_len; ++i)
    input[i] = x[i] * window[i];
  transform.run();
  const auto bins = transform.output();
  out.assign(bins.begin(), bins.end());
}

float power(std::complex<float> z) {
  return z.real() * z.real() + z.imag() * z.imag();
}

// Welch sums of one pair over the band: both power spectra and the cross spectrum.
struct PairSums {
  std::vector<float> xx = std::vector<float>(sum_bins, 0.0F);
  std::vector<float> yy = std::vector<float>(sum_bins, 0.0F);
  std::vector<float> xy_re = std::vector<float>(sum_bins, 0.0F);
  std::vector<float> xy_im = std::vector<float>(sum_bins, 0.0F);
  std::size_t segments = 0;

  void add(const Spectrum& x, const Spectrum& y, Band band) {
    add_bins(x, y, band.first, band.last);
    ++segments;
  }

  // Bins first … last of one segment's spectra, without counting the segment.
  void add_bins(const Spectrum& x, const Spectrum& y, std::size_t first, std::size_t last) {
    for (std::size_t k = first; k <= last; ++k) {
      const float xr = x[k].real();
      const float xi = x[k].imag();
      const float yr = y[k].real();
      const float yi = y[k].imag();
      xx[k] += power(x[k]);
      yy[k] += power(y[k]);
      xy_re[k] += xr * yr + xi * yi;
      xy_im[k] += xi * yr - xr * yi;
    }
  }

  // Magnitude-squared coherence per bin, weighted by sqrt(Pxx·Pyy).
  float coherence(Band band) const {
    if (segments < min_segments) return 0;
    float weighted = 0;
    float weights = 0;
    for (std::size_t k = band.first; k <= band.last; ++k) {
      const float g2 = xx[k] * yy[k];
      if (!(g2 > 0)) continue;
      const float g = std::sqrt(g2);
      const float c = std::fmin((xy_re[k] * xy_re[k] + xy_im[k] * xy_im[k]) / g2, 1.0F);
      weighted += c * g;
      weights += g;
    }
    return weights > 0 ? weighted / weights : 0.0F;
  }

  // Pearson correlation of the two log power spectra, not below 0.
  float similarity(Band band) const {
    if (segments < min_segments || band.first > band.last) return 0;
    const std::size_t m = band.last - band.first + 1;
    if (m < 2) return 0;
    std::vector<float> a(m);
    std::vector<float> b(m);
    float sum_a = 0;
    float sum_b = 0;
    for (std::size_t i = 0; i < m; ++i) {
      a[i] = 10.0F * std::log10(xx[band.first + i] + 1e-12F);
      b[i] = 10.0F * std::log10(yy[band.first + i] + 1e-12F);
      sum_a += a[i];
      sum_b += b[i];
    }
    const float mean_a = sum_a / static_cast<float>(m);
    const float mean_b = sum_b / static_cast<float>(m);
    float sab = 0;
    float saa = 0;
    float sbb = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const float da = a[i] - mean_a;
      const float db = b[i] - mean_b;
      sab += da * db;
      saa += da * da;
      sbb += db * db;
    }
    if (!(saa * sbb > 0)) return 0;
    return std::fmax(sab / std::sqrt(saa * sbb), 0.0F);
  }
};

struct Comb {
  float prominence = 0;
  float delay_ms = 0;
};

// Magnitude sums of one height channel for its cepstrum.
struct CombSums {
  std::vector<float> magnitude = std::vector<float>(sum_bins, 0.0F);
  std::size_t segments = 0;

  void add(const Spectrum& x) {
    add_bins(x, 0, sum_bins);
    ++segments;
  }

  // Bins first … end − 1 of one segment's spectrum, without counting the segment.
  void add_bins(const Spectrum& x, std::size_t first, std::size_t end) {
    for (std::size_t k = first; k < end; ++k)
      magnitude[k] += std::abs(x[k]);
  }

  // The largest cepstral peak over the median, and the delay of the comb it stands for.
  Comb measure(fft::RealForward<float>& cepstrum, std::span<const float> window,
               double bin_width_hz) const {
    if (segments < min_segments) return {};
    const float scale = 1.0F / static_cast<float>(segments);
    const std::span<float> input = cepstrum.input();
    for (std::size_t k = 0; k < cepstrum_len; ++k) {
      input[k] = std::log10(magnitude[k] * scale + 1e-9F) * window[k];
    }
    cepstrum.run();
    const auto out = cepstrum.output();
    std::array<float, last_quefrency - first_quefrency + 1> c{};
    for (std::size_t q = first_quefrency; q <= last_quefrency; ++q)
      c[q - first_quefrency] = std::abs(out[q]);

    float peak = 0;
    std::size_t peak_q = first_quefrency;
    for (std::size_t q = first_quefrency; q <= last_quefrency; ++q) {
      if (c[q - first_quefrency] > peak) {
        peak = c[q - first_quefrency];
        peak_q = q;
      }
    }
    // NaN sorts last, so the order stays strict even for spectra of infinite samples.
    std::ranges::sort(c, [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    const float median = c[median_rank];
    Comb comb;
    comb.prominence = median > 0 ? peak / median : 0.0F;
    // Quefrency q is a ripple of q periods across the 2048 bins of Δf: teeth 2048 / q bins,
    // 2048·Δf / q Hz apart, which a copy delayed by q / (2048·Δf) seconds produces.
    const double bins_hz = static_cast<double>(cepstrum_len) * bin_width_hz;
    comb.delay_ms =
        bins_hz > 0 ? static_cast<float>(1000.0 * static_cast<double>(peak_q) / bins_hz) : 0.0F;
    return comb;
  }
};

// u64 conversion that saturates, NaN and negatives giving 0.
std::size_t bin_index(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

}  // namespace

Band band_for(double sample_rate) {
  const double bin_width = sample_rate / static_cast<double>(segment_len);
  return {.first = std::max<std::size_t>(bin_index(std::floor(100.0 / bin_width)), 1),
          .last = std::min<std::size_t>(bin_index(std::floor(16000.0 / bin_width)), sum_bins - 1)};
}

float comb_term(float prominence) {
  return std::fmin(1.0F, std::fmax(0.0F, (prominence - 3.0F) / 12.0F));
}

AuthenticityVerdict verdict_for(std::uint8_t score) {
  if (score >= 66) return AuthenticityVerdict::likely_discrete;
  if (score >= 40) return AuthenticityVerdict::inconclusive;
  return AuthenticityVerdict::likely_synthetic;
}

std::optional<float> object_static_ratio(const probe::QcProbe& probe) {
  if (probe.objects.empty()) return std::nullopt;
  const auto still = std::ranges::count_if(probe.motion, [](const probe::ObjectMotion& m) {
    return m.d_x <= static_travel && m.d_y <= static_travel && m.d_z <= static_travel;
  });
  return static_cast<float>(still) / static_cast<float>(probe.objects.size());
}

namespace {

// Every sum of one analysis, fed segment positions in order. Both forms of the analysis run
// through it, so their figures are the same.
struct Analyzer {
  explicit Analyzer(double sample_rate)
      : band(band_for(sample_rate)),
        bin_width_hz(sample_rate / static_cast<double>(segment_len)),
        transforms(make_transforms()),
        cepstrum(cepstrum_len),
        window(hann(segment_len)),
        cepstrum_window(hann(cepstrum_len)) {}

  // Each role's segments of one call are transformed in this many shares, each share through a
  // transform of its own; each sum's bins are added in this many ranges (comb sums cover every
  // bin and cost the most).
  static constexpr std::size_t transform_shares = 2;
  static constexpr std::size_t pair_ranges = 2;
  static constexpr std::size_t comb_ranges = 4;

  static std::vector<fft::RealForward<float>> make_transforms() {
    std::vector<fft::RealForward<float>> transforms;
    transforms.reserve(role_count * transform_shares);
    for (std::size_t t = 0; t < role_count * transform_shares; ++t)
      transforms.emplace_back(segment_len);
    return transforms;
  }

  // Segment positions in order, each with every role's segment or null where the role's samples
  // have ended. The transforms go in jobs of a share of one role's segments each, then the sums
  // in jobs of a range of one sum's bins each, every bin taking the positions in order: the team
  // shares the work, and every sum adds the same values in the same order as position after
  // position on one thread.
  void add_segments(std::span<const std::array<const float*, role_count>> positions,
                    pool::Team& team) {
    const std::size_t n = positions.size();
    if (spectra.size() < n) spectra.resize(n);
    active.assign(n, {});
    team.run(role_count * transform_shares, [&](std::size_t job) {
      const std::size_t role = job / transform_shares;
      const std::size_t share = job % transform_shares;
      for (std::size_t p = n * share / transform_shares; p < n * (share + 1) / transform_shares;
           ++p) {
        const float* x = positions[p][role];
        if (x == nullptr || !is_active(x)) continue;
        active[p][role] = true;
        transform_segment(transforms[job], window, x, spectra[p][role]);
      }
    });
    const std::size_t pair_jobs = pairs.size() * pair_ranges;
    const std::size_t band_bins = band.first <= band.last ? band.last - band.first + 1 : 0;
    team.run(pair_jobs + comb_roles.size() * comb_ranges, [&](std::size_t job) {
      if (job < pair_jobs) {
        const std::size_t range = job % pair_ranges;
        const std::size_t first = band.first + band_bins * range / pair_ranges;
        const std::size_t end = band.first + band_bins * (range + 1) / pair_ranges;
        if (first == end) return;
        const Pair pair = pairs[job / pair_ranges];
        for (std::size_t p = 0; p < n; ++p) {
          if (active[p][pair.x] && active[p][pair.y]) {
            pair_sums[job / pair_ranges].add_bins(spectra[p][pair.x], spectra[p][pair.y], first,
                                                  end - 1);
          }
        }
        return;
      }
      job -= pair_jobs;
      const std::size_t h = job / comb_ranges;
      const std::size_t range = job % comb_ranges;
      const Role role = comb_roles[h];
      for (std::size_t p = 0; p < n; ++p) {
        if (active[p][role]) {
          comb_sums[h].add_bins(spectra[p][role], sum_bins * range / comb_ranges,
                                sum_bins * (range + 1) / comb_ranges);
        }
      }
    });
    for (std::size_t p = 0; p < n; ++p) {
      for (std::size_t q = 0; q < pairs.size(); ++q) {
        if (active[p][pairs[q].x] && active[p][pairs[q].y]) ++pair_sums[q].segments;
      }
      for (std::size_t h = 0; h < comb_roles.size(); ++h) {
        if (active[p][comb_roles[h]]) ++comb_sums[h].segments;
      }
    }
  }

  AuthenticityReport report(std::optional<float> ratio) {
    AuthenticityReport out;
    float coherence_sum = 0;
    float similarity_sum = 0;
    for (std::size_t p = 0; p < height_pairs; ++p) {
      coherence_sum += pair_sums[p].coherence(band);
      similarity_sum += pair_sums[p].similarity(band);
    }
    out.height_coherence = coherence_sum / 4.0F;
    out.envelope_similarity = similarity_sum / 4.0F;
    out.overhead_redundancy =
        (pair_sums[height_pairs].coherence(band) + pair_sums[height_pairs + 1].coherence(band)) *
        0.5F;
    for (const auto& sums : comb_sums) {
      const Comb comb = sums.measure(cepstrum, cepstrum_window, bin_width_hz);
      if (comb.prominence > out.comb_prominence) {
        out.comb_prominence = comb.prominence;
        out.comb_delay_ms = comb.delay_ms;
      }
    }
    out.comb_term = comb_term(out.comb_prominence);

    float x = std::fmin(0.55F * out.height_coherence + 0.2F * out.overhead_redundancy +
                            0.15F * out.envelope_similarity + 0.1F * out.comb_term,
                        1.0F);
    if (ratio) x = std::fmin(0.6F * x + 0.4F * *ratio, 1.0F);
    const float score = std::round(100.0F * (1.0F - x));
    out.score = std::isnan(score) ? 0 : static_cast<std::uint8_t>(std::clamp(score, 0.0F, 100.0F));
    out.verdict = verdict_for(out.score);
    out.object_static_ratio = ratio;
    return out;
  }

  Band band;
  double bin_width_hz;
  std::vector<fft::RealForward<float>> transforms;
  fft::RealForward<float> cepstrum;
  std::vector<float> window;
  std::vector<float> cepstrum_window;
  // The spectra of the positions of one call, and which roles were active at each.
  std::vector<std::array<Spectrum, role_count>> spectra{};
  std::vector<std::array<bool, role_count>> active{};
  std::array<PairSums, pairs.size()> pair_sums{};
  std::array<CombSums, comb_roles.size()> comb_sums{};
};

}  // namespace

// Segment positions handed to the analyzer at a time.
constexpr std::size_t batch_positions = 64;
constexpr std::size_t batch_len = segment_len + (batch_positions - 1) * segment_hop;

struct StreamAnalysis::State {
  State(double sample_rate, std::size_t threads) : analyzer(sample_rate), team(threads) {
    for (auto& p : pending)
      p.resize(batch_len);
  }

  // The positions whose segments lie whole in the frames pending, at most `batch_positions`.
  void analyse_pending(std::size_t positions) {
    std::array<std::array<const float*, roles>, batch_positions> segments{};
    for (std::size_t p = 0; p < positions; ++p) {
      for (std::size_t role = 0; role < roles; ++role)
        segments[p][role] = pending[role].data() + p * segment_hop;
    }
    analyzer.add_segments(std::span(segments).first(positions), team);
  }

  Analyzer analyzer;
  pool::Team team;
  // The frames of the positions in progress, per role.
  std::array<std::vector<float>, roles> pending{};
  std::size_t filled = 0;
};

StreamAnalysis::StreamAnalysis(double sample_rate, std::size_t threads)
    : state_(std::make_unique<State>(sample_rate, threads)) {}
StreamAnalysis::StreamAnalysis(StreamAnalysis&&) noexcept = default;
StreamAnalysis& StreamAnalysis::operator=(StreamAnalysis&&) noexcept = default;
StreamAnalysis::~StreamAnalysis() = default;

void StreamAnalysis::push_frames(std::span<const float> frames) {
  State& s = *state_;
  for (std::size_t at = 0; at + roles <= frames.size(); at += roles) {
    for (std::size_t role = 0; role < roles; ++role)
      s.pending[role][s.filled] = frames[at + role];
    if (++s.filled < batch_len) continue;
    s.analyse_pending(batch_positions);
    // Segments overlap by half: the second half of the last one starts the next one.
    for (auto& p : s.pending)
      std::copy(p.end() - (segment_len - segment_hop), p.end(), p.begin());
    s.filled = segment_len - segment_hop;
  }
}

AuthenticityReport StreamAnalysis::finish(std::optional<float> object_static_ratio) {
  State& s = *state_;
  if (s.filled >= segment_len) s.analyse_pending((s.filled - segment_len) / segment_hop + 1);
  s.filled = 0;
  return s.analyzer.report(object_static_ratio);
}

float welch_coherence(std::span<const float> x, std::span<const float> y,
                      fft::RealForward<float>& transform, std::span<const float> window,
                      std::size_t first_bin, std::size_t last_bin) {
  if (transform.length() != segment_len || window.size() < segment_len ||
      (first_bin <= last_bin && last_bin >= sum_bins)) {
    internal_error(
        fmt::format("coherence with a transform of {} and a window of {} over bins {} "
                    "to {}",
                    transform.length(), window.size(), first_bin, last_bin));
  }
  const Band band{.first = first_bin, .last = last_bin};
  const std::size_t n = std::min(x.size(), y.size());
  PairSums sums;
  Spectrum sx;
  Spectrum sy;
  for (std::size_t offset = 0; offset + segment_len <= n; offset += segment_hop) {
    if (!is_active(x.data() + offset) || !is_active(y.data() + offset)) continue;
    transform_segment(transform, window, x.data() + offset, sx);
    transform_segment(transform, window, y.data() + offset, sy);
    sums.add(sx, sy, band);
  }
  return sums.coherence(band);
}

AuthenticityReport analyze_channels(const AnalysisChannels& channels,
                                    std::optional<float> object_static_ratio, double sample_rate) {
  Analyzer analyzer(sample_rate);
  pool::Team team(1);
  const std::array<const std::vector<float>*, StreamAnalysis::roles> lists = {
      &channels.l, &channels.r, &channels.ltf, &channels.rtf, &channels.ltr, &channels.rtr};
  // A pair is analysed over its common length: a segment position counts for the lists that
  // hold all of it.
  for (std::size_t offset = 0;; offset += segment_hop) {
    std::array<const float*, StreamAnalysis::roles> segments{};
    bool any = false;
    for (std::size_t role = 0; role < lists.size(); ++role) {
      if (offset + segment_len > lists[role]->size()) continue;
      segments[role] = lists[role]->data() + offset;
      any = true;
    }
    if (!any) break;
    analyzer.add_segments(std::span(&segments, 1), team);
  }
  return analyzer.report(object_static_ratio);
}

std::expected<FileAnalysis, Error> analyze_file(const std::filesystem::path& path,
                                                const wav::WavInfo& wav,
                                                const probe::QcProbe& probe) {
  blocks::FileSource source(path, wav);
  const auto plan = adm::parse_render_plan(path, wav.channels);
  return analyze_file(source, wav, probe, plan && *plan ? &**plan : nullptr);
}

std::expected<FileAnalysis, Error> analyze_file(blocks::Source& source, const wav::WavInfo& wav,
                                                const probe::QcProbe& probe,
                                                const adm::AdmRenderPlan* plan) {
  const std::optional<float> ratio = object_static_ratio(probe);
  const auto rate = static_cast<double>(wav.sample_rate);
  std::vector<float> frames;
  // One NaN or infinity would pass into every spectral sum it touches and leave a score that
  // reads as a verdict: the analysis stops taking blocks at the first.
  bool non_finite = false;
  const auto finite = [&](std::span<const float> block) {
    if (!non_finite && !non_finite::all_finite(block)) non_finite = true;
    return !non_finite;
  };
  const auto finish = [&](StreamAnalysis& analysis) {
    if (non_finite) return FileAnalysis{.has_non_finite_samples = true};
    return FileAnalysis{.report = analysis.finish(ratio)};
  };

  // Without a plan (or when it cannot be built) the file's own channels in the 7.1.4 (or
  // 5.1.4) order give the height layer.
  if (plan != nullptr) {
    StreamAnalysis analysis(rate, pool::available_parallelism());
    constexpr std::array<std::size_t, StreamAnalysis::roles> columns = {0, 1, 8, 9, 10, 11};
    render::SegmentRenderer renderer(*plan, wav.channels, wav.sample_rate);
    const auto take_segment = [&](std::span<const float> segment) {
      const std::size_t count = segment.size() / render::output_channels;
      frames.resize(count * StreamAnalysis::roles);
      for (std::size_t f = 0; f < count; ++f) {
        for (std::size_t role = 0; role < columns.size(); ++role) {
          frames[f * StreamAnalysis::roles + role] =
              segment[f * render::output_channels + columns[role]];
        }
      }
      analysis.push_frames(frames);
    };
    auto rendered = source.stream([&](std::span<const float> block) {
      if (finite(block)) renderer.render_block(block, take_segment);
    });
    if (!rendered) return std::unexpected(rendered.error());
    return finish(analysis);
  }

  std::array<std::size_t, StreamAnalysis::roles> sources{};
  if (wav.channels == 12) {
    sources = {0, 1, 8, 9, 10, 11};
  } else if (wav.channels == 10) {
    sources = {0, 1, 6, 7, 8, 9};
  } else {
    return FileAnalysis{};
  }
  StreamAnalysis analysis(rate, pool::available_parallelism());
  const std::size_t channels = wav.channels;
  auto streamed = source.stream([&](std::span<const float> block) {
    if (!finite(block)) return;
    const std::size_t count = block.size() / channels;
    frames.resize(count * StreamAnalysis::roles);
    for (std::size_t f = 0; f < count; ++f) {
      for (std::size_t role = 0; role < sources.size(); ++role) {
        frames[f * StreamAnalysis::roles + role] = block[f * channels + sources[role]];
      }
    }
    analysis.push_frames(frames);
  });
  if (!streamed) return std::unexpected(streamed.error());
  return finish(analysis);
}

}  // namespace quelt::authenticity
