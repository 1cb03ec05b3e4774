// Real-input forward and complex-to-real inverse Fourier transforms on FFTW3, in 64-bit and
// 32-bit floats. FFTW's planner is not thread-safe, so plans are made and destroyed under one
// lock for the whole process; running a plan needs no lock, and each transform owns its plan and
// its buffers.
#pragma once

#include <complex>
#include <cstddef>
#include <mutex>
#include <span>
#include <type_traits>

namespace quelt::fft {

// The one lock around FFTW's planner (plan creation and destruction, both precisions).
std::mutex& planner_mutex();

// The FFTW buffers and plan of one transform (the plan is an fftw_plan or an fftwf_plan).
template <typename T>
struct PlanParts {
  T* input = nullptr;
  std::complex<T>* output = nullptr;
  void* plan = nullptr;
};

// An unnormalised forward DFT of `length` real samples, giving the length / 2 + 1 bins of the
// non-negative frequencies: X[k] = Σ x[n]·e^(−2πi·k·n/length). Planned once with FFTW_ESTIMATE
// (so the same sizes always get the same plan) and reused for every run. Move-only.
template <typename T>
class RealForward {
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, float>);

 public:
  // `length` must be at least 1; allocation failure is a broken invariant (it names the size).
  explicit RealForward(std::size_t length);
  RealForward(RealForward&& other) noexcept;
  RealForward& operator=(RealForward&& other) noexcept;
  RealForward(const RealForward&) = delete;
  RealForward& operator=(const RealForward&) = delete;
  ~RealForward();

  std::size_t length() const { return length_; }
  // Fill before each run: the transform may use it as scratch.
  std::span<T> input() { return {parts_.input, length_}; }
  // The length / 2 + 1 bins of the last run.
  std::span<const std::complex<T>> output() const { return {parts_.output, length_ / 2 + 1}; }
  void run();

 private:
  void release() noexcept;

  std::size_t length_ = 0;
  PlanParts<T> parts_{};
};

extern template class RealForward<double>;
extern template class RealForward<float>;
static_assert(std::is_nothrow_move_constructible_v<RealForward<double>>);

// The unnormalised inverse of RealForward: from the length / 2 + 1 bins of the non-negative
// frequencies of a real signal to `length` real samples, x[n] = Σ X[k]·e^(2πi·k·n/length) over
// all `length` bins (the others being the conjugates of these). So a forward transform followed
// by this one gives the input times `length`. Planned with FFTW_ESTIMATE. Move-only.
template <typename T>
class RealInverse {
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, float>);

 public:
  // `length` must be at least 1; allocation failure is a broken invariant (it names the size).
  explicit RealInverse(std::size_t length);
  RealInverse(RealInverse&& other) noexcept;
  RealInverse& operator=(RealInverse&& other) noexcept;
  RealInverse(const RealInverse&) = delete;
  RealInverse& operator=(const RealInverse&) = delete;
  ~RealInverse();

  std::size_t length() const { return length_; }
  // The length / 2 + 1 bins; fill before each run: the transform overwrites them.
  std::span<std::complex<T>> input() { return {parts_.output, length_ / 2 + 1}; }
  // The `length` samples of the last run.
  std::span<const T> output() const { return {parts_.input, length_}; }
  void run();

 private:
  void release() noexcept;

  std::size_t length_ = 0;
  PlanParts<T> parts_{};  // `input` holds the real samples, `output` the bins
};

extern template class RealInverse<double>;
extern template class RealInverse<float>;
static_assert(std::is_nothrow_move_constructible_v<RealInverse<double>>);

}  // namespace quelt::fft
