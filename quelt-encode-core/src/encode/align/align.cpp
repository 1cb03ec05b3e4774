/*
 * Works out how late a capture is against its master and at what level, each stage narrowing the
 * one before. align checks the buffers, takes a lag in whole hops from the two envelopes, and
 * refines it for each column with LagSearch in one window in the middle of the master. The
 * reliable column lags give a global lag and decide whether columns keep their own, and the gains
 * are then measured at the lags chosen. When no usable lag is found, the result is a block that
 * carries the coarse correlation; buffers of the wrong shape go to internal_error instead.
 */
#include "encode/align/align.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>

#include <fmt/format.h>

#include "error/error.hpp"
#include "sync/sync.hpp"

namespace quelt::encode::align {
namespace {

using types::Block;
using types::MasterPcm;
using types::NoAlignment;

// Frame counts arrive unsigned, but a frame plus a negative lag has to be able to fall below zero,
// or tests such as j < 0 in gain_sums could never be true.
std::int64_t as_signed(std::uint64_t v) {
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    internal_error(fmt::format("frame count {} beyond the signed 64-bit range", v));
  }
  return static_cast<std::int64_t>(v);
}

// Samples are interleaved: with 12 channels, frame 2 of column 3 is at 2 × 12 + 3 = 27. The frame
// must already be known to lie inside the signal, since a negative one would turn into a huge
// index.
float master_at(const MasterPcm& master, std::int64_t frame, std::size_t column) {
  return master.samples[static_cast<std::size_t>(frame) * master.channels + column];
}

float capture_at(const capture::Capture& capture, std::int64_t frame, std::size_t column) {
  return capture.samples[static_cast<std::size_t>(frame) * capture.channels + column];
}

struct Coarse {
  std::optional<std::int64_t> hops{};  // absent: no alignment
  double correlation = 0;
};

// The envelope lag in hops with the best normalised correlation over ±2000 hops; the capture's
// envelope value i + J is paired with the master's value i.
Coarse coarse_lag(const MasterPcm& master, const capture::Capture& capture) {
  const std::vector<double> m =
      envelope(master.samples, master.channels, master.frames, master.sample_rate);
  const std::vector<double> c =
      envelope(capture.samples, capture.channels, capture.frames, capture.sample_rate);
  const auto best = sync::best_envelope_lag(c, m, coarse_search_hops);
  if (!best) return {};
  // The correlation is kept although the lag is rejected, so that the block can report how close
  // the match came.
  if (best->correlation < coarse_acceptance) return {.correlation = best->correlation};
  return {.hops = best->lag_hops, .correlation = best->correlation};
}

// Least-squares sums of one set of columns.
struct GainSums {
  double capture_squares = 0;
  double cross = 0;
};

// The factor f that makes Σ(m − f·x)² smallest is Σx·m / Σx². For a capture at half the master's
// amplitude, x = m/2, this is (1/2) / (1/4) = 2. A silent capture, or one whose polarity is
// opposed to the master, gives nothing.
std::optional<double> gain_factor(const GainSums& sums) {
  // Written as a negated comparison so that a NaN sum is turned away too.
  if (!(sums.capture_squares > epsilon) || !std::isfinite(sums.cross)) return std::nullopt;
  const double factor = sums.cross / sums.capture_squares;
  if (!(factor > 0) || !std::isfinite(factor)) return std::nullopt;
  return factor;
}

// The sums of several column sets in one pass over both signals: frame by frame, each set's
// columns in their order, each column at its own lag.
std::vector<GainSums> gain_sums(const MasterPcm& master, const capture::Capture& capture,
                                std::span<const std::span<const std::size_t>> sets,
                                const std::array<std::int64_t, columns>& lags) {
  std::vector<GainSums> sums(sets.size());
  const std::int64_t master_frames = as_signed(master.frames);
  const std::int64_t capture_frames = as_signed(capture.frames);
  for (std::int64_t i = 0; i < master_frames; ++i) {
    for (std::size_t s = 0; s < sets.size(); ++s) {
      for (const std::size_t column : sets[s]) {
        const std::int64_t j = i + lags[column];
        // Master frames with no partner in the capture are left out of both sums, so only the
        // overlap counts. With no overlap the sums stay 0 and gain_factor returns nothing.
        if (j < 0 || j >= capture_frames) continue;
        const double x = capture_at(capture, j, column);
        const double m = master_at(master, i, column);
        sums[s].capture_squares += x * x;
        sums[s].cross += x * m;
      }
    }
  }
  return sums;
}

// −20·log10 of the factor; a factor of exactly 1 reads 0 dB, not −0 dB ("+0.00" in texts).
double to_db(double factor) {
  // The factor is what the capture must be multiplied by, hence the minus sign: a factor of 2
  // means a capture at about −6.02 dB. Adding 0.0 turns −0.0 into +0.0.
  return -20.0 * std::log10(factor) + 0.0;
}

Block no_alignment(double correlation) {
  return NoAlignment{.coarse_correlation = correlation};
}

}  // namespace

// Rates below 100 round to 0, as 50 does from 0.25, which is why envelope and LagSearch::find test
// for hop <= 0.
std::int64_t hop_samples(std::uint32_t sample_rate) {
  return static_cast<std::int64_t>(std::round(0.005 * static_cast<double>(sample_rate)));
}

std::vector<double> envelope(std::span<const float> samples, std::uint64_t channels,
                             std::uint64_t frames, std::uint32_t sample_rate) {
  const std::int64_t hop = hop_samples(sample_rate);
  if (frames == 0 || hop <= 0 || channels == 0) return {};
  sync::Envelope env(static_cast<std::uint64_t>(hop));
  for (std::uint64_t f = 0; f < frames; ++f) {
    // Channels are added before the level is taken, so opposed signals cancel: 0.5 and −0.5 count
    // as silence.
    double sum = 0;
    const float* frame = samples.data() + f * channels;
    for (std::uint64_t c = 0; c < channels; ++c)
      sum += static_cast<double>(frame[c]);
    env.add(sum);
  }
  return std::move(env).finish();
}

std::optional<WindowLag> window_lag(const MasterPcm& master, const capture::Capture& capture,
                                    std::size_t column, std::int64_t start, std::int64_t length,
                                    std::int64_t centre_lag) {
  // A new search builds its transforms on every call; code that measures many windows should keep
  // one LagSearch instead.
  LagSearch search;
  return search.find(master, capture, column, start, length, centre_lag);
}

// Takes the master window and a stretch of capture one hop longer at each end, correlates them by
// FFT, and normalises each candidate by the energy of the capture samples it covers. Candidate k
// stands for the lag centre_lag − hop + k.
std::optional<WindowLag> LagSearch::find(const MasterPcm& master, const capture::Capture& capture,
                                         std::size_t column, std::int64_t start,
                                         std::int64_t length, std::int64_t centre_lag) {
  const std::int64_t hop = hop_samples(master.sample_rate);
  const std::int64_t master_frames = as_signed(master.frames);
  const std::int64_t capture_frames = as_signed(capture.frames);
  // Comparing start with master_frames − length avoids the sum start + length, which could
  // overflow. A window longer than the master makes the right side negative and is refused as
  // well.
  if (length <= 0 || hop <= 0 || start < 0 || start > master_frames - length) return std::nullopt;
  const std::int64_t capture_start = start + centre_lag - hop;
  // The whole searched stretch has to exist, not just the part at the centre lag. With start 1000,
  // length 4800, hop 240 and centre lag 0, capture frames 760 up to 6040 are needed.
  if (capture_start < 0 || start + centre_lag + length + hop > capture_frames) return std::nullopt;

  const auto q = static_cast<std::size_t>(length);
  const std::size_t span = q + 2 * static_cast<std::size_t>(hop);
  std::vector<double>& m = master_window_;
  m.resize(q);
  double master_energy = 0;
  for (std::size_t n = 0; n < q; ++n) {
    m[n] = master_at(master, start + static_cast<std::int64_t>(n), column);
    master_energy += m[n] * m[n];
  }
  if (!(master_energy > epsilon)) return std::nullopt;
  std::vector<double>& c = capture_window_;
  c.resize(span);
  for (std::size_t n = 0; n < span; ++n)
    c[n] = capture_at(capture, capture_start + static_cast<std::int64_t>(n), column);

  // Zero-padded past both lengths, the circular correlation holds no wrapped terms for the
  // 2·hop + 1 lags searched: r[k] = Σ m[n]·c[n + k].
  const std::size_t n_fft = std::max<std::size_t>(std::bit_ceil(q + span), 1);
  // Rebuilt only when the length changes. A window of 4800 with hop 240 needs 4800 + 5280 = 10080,
  // rounded up to 16384, and other windows that round to the same length share the transforms.
  // inverse_ is set last, so it stands for all three.
  if (!inverse_ || inverse_->length() != n_fft) {
    master_fft_.emplace(n_fft);
    capture_fft_.emplace(n_fft);
    inverse_.emplace(n_fft);
  }
  auto& master_fft = *master_fft_;
  auto& capture_fft = *capture_fft_;
  // The tail is cleared on every call because the buffers are reused and may still hold values
  // from an earlier run.
  std::fill(std::copy(m.begin(), m.end(), master_fft.input().begin()), master_fft.input().end(),
            0.0);
  std::fill(std::copy(c.begin(), c.end(), capture_fft.input().begin()), capture_fft.input().end(),
            0.0);
  master_fft.run();
  capture_fft.run();
  const auto ms = master_fft.output();
  const auto cs = capture_fft.output();
  const auto product = inverse_->input();
  // Conjugating the master's spectrum makes the product a correlation; without it the inverse
  // would give a convolution.
  for (std::size_t k = 0; k < product.size(); ++k) {
    // conj(M)·C
    const double re = ms[k].real() * cs[k].real() + ms[k].imag() * cs[k].imag();
    const double im = ms[k].real() * cs[k].imag() - ms[k].imag() * cs[k].real();
    product[k] = {re, im};
  }
  inverse_->run();
  const auto r = inverse_->output();
  // The inverse transform is not normalised, so its output is divided by the length.
  const double scale = static_cast<double>(n_fft);

  double capture_energy = 0;
  for (std::size_t n = 0; n < q; ++n)
    capture_energy += c[n] * c[n];
  std::optional<WindowLag> best;
  for (std::size_t k = 0; k <= 2 * static_cast<std::size_t>(hop); ++k) {
    // Slides the energy along with the lag instead of summing q squares again: with q = 4, going
    // to k = 1 drops c[0] and adds c[4].
    if (k > 0) {
      capture_energy -= c[k - 1] * c[k - 1];
      capture_energy += c[k + q - 1] * c[k + q - 1];
    }
    // Skips lags where the capture is silent. Rounding in the running sum can also leave a tiny or
    // negative remainder, which must not reach the square root.
    if (!(capture_energy > epsilon)) continue;
    const double corr = (r[k] / scale) / std::sqrt(capture_energy * master_energy);
    // The strict comparison keeps the earliest lag when two correlate equally.
    if (std::isfinite(corr) && (!best || corr > best->correlation)) {
      best = WindowLag{.lag = centre_lag - hop + static_cast<std::int64_t>(k), .correlation = corr};
    }
  }
  return best;
}

// Takes its argument by value because it sorts it. An even count is not averaged, so the result is
// a lag that was really measured: {3, 5, 8, 9} gives 8.
std::optional<std::int64_t> median(std::vector<std::int64_t> lags) {
  if (lags.empty()) return std::nullopt;
  std::sort(lags.begin(), lags.end());
  return lags[lags.size() / 2];
}

std::optional<double> least_squares_gain(const MasterPcm& master, const capture::Capture& capture,
                                         std::span<const std::size_t> gain_columns,
                                         const std::array<std::int64_t, columns>& lags) {
  const std::span<const std::size_t> sets[] = {gain_columns};
  return gain_factor(gain_sums(master, capture, sets, lags).front());
}

std::expected<Alignment, Block> align(const MasterPcm& master, const capture::Capture& capture) {
  // The channel test comes first and so rules out a division by zero. Dividing the sample count
  // avoids the overflow that frames × channels could meet. The master may have extra channels, but
  // the capture must have exactly the expected number.
  if (master.channels < columns || master.samples.size() / master.channels < master.frames ||
      capture.channels != columns || capture.samples.size() / columns < capture.frames) {
    internal_error("alignment of a master or capture that does not hold 12-channel frames");
  }
  const Coarse coarse = coarse_lag(master, capture);
  if (!coarse.hops) return std::unexpected(no_alignment(coarse.correlation));
  const std::int64_t hop = hop_samples(master.sample_rate);
  const std::int64_t coarse_samples = *coarse.hops * hop;

  // The fine window: centred in the master, halved until the capture has a hop of room each side.
  const std::int64_t master_frames = as_signed(master.frames);
  const std::int64_t capture_frames = as_signed(capture.frames);
  if (master_frames < 2) return std::unexpected(no_alignment(coarse.correlation));
  std::int64_t q = std::min(master_frames, max_fine_window);
  q -= q % 2;
  std::int64_t start = (master_frames - q) / 2;
  // These are the bounds that LagSearch::find checks, so the window found here fits for every
  // column. With 48000 frames in both, a lag of 720 and hop 240, the full window would need
  // capture frames up to 48960; halved to 24000 from frame 12000, it needs 36960 and fits.
  while (start + coarse_samples < hop || start + coarse_samples + q + hop > capture_frames) {
    q /= 2;
    if (q == 0) return std::unexpected(no_alignment(coarse.correlation));
    start = (master_frames - q) / 2;
  }

  Alignment a{.coarse_corr = coarse.correlation};
  std::array<std::optional<std::int64_t>, columns> own{};
  LagSearch search;
  for (std::size_t column = 0; column < columns; ++column) {
    a.lag_unreliable[column] = true;
    if (column == capture::lfe_column) continue;  // never measured: it follows the global lag
    const auto found = search.find(master, capture, column, start, q, coarse_samples);
    if (!found) continue;
    // Recorded even when too low to trust, so the result shows why a column was marked unreliable.
    a.fine_corr[column] = found->correlation;
    if (found->correlation >= reliable_correlation) {
      own[column] = found->lag;
      a.lag_unreliable[column] = false;
    }
  }

  std::vector<std::int64_t> bed_lags;
  for (const std::size_t column : bed_columns)
    if (own[column]) bed_lags.push_back(*own[column]);
  auto global = median(bed_lags);
  // With no reliable bed column, the remaining columns decide; if they have none either, there is
  // no alignment.
  if (!global) {
    std::vector<std::int64_t> all_lags;
    for (const auto& lag : own)
      if (lag) all_lags.push_back(*lag);
    global = median(all_lags);
  }
  if (!global) return std::unexpected(no_alignment(coarse.correlation));

  a.lag_samples = *global;
  a.lag_ms = static_cast<double>(*global) * 1000.0 / static_cast<double>(master.sample_rate);
  for (const auto& lag : own) {
    if (lag) a.lag_dispersion = std::max(a.lag_dispersion, std::abs(*lag - *global));
  }
  // A spread of one sample is ignored. With a global lag of 720, an own lag of 721 leaves all
  // columns at 720, while 723 lets each reliable column use its own and the others keep 720.
  a.per_channel_lag = a.lag_dispersion >= spread_limit;
  for (std::size_t column = 0; column < columns; ++column) {
    a.per_channel_lag_samples[column] = a.per_channel_lag && own[column] ? *own[column] : *global;
  }

  // The bed together and every column alone, in one pass over both signals.
  static constexpr std::array<std::size_t, columns> each = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::vector<std::span<const std::size_t>> sets{bed_columns};
  // Iterates by reference because each span points at the element itself, which must outlive the
  // loop. Set 0 is the bed, so column c is set c + 1.
  for (const std::size_t& column : each)
    sets.emplace_back(&column, 1);
  const auto sums = gain_sums(master, capture, sets, a.per_channel_lag_samples);
  // Without a usable bed gain the factor 1 reads as 0 dB. A column without one of its own, such as
  // a silent one, takes the bed's.
  const double bed_factor = gain_factor(sums[0]).value_or(1.0);
  a.gain_db = to_db(bed_factor);
  for (std::size_t column = 0; column < columns; ++column) {
    a.per_channel_gain_db[column] = to_db(gain_factor(sums[column + 1]).value_or(bed_factor));
  }
  return a;
}

}  // namespace quelt::encode::align
