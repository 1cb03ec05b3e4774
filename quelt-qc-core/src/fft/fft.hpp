// Real-input forward and complex-to-real inverse Fourier transforms on FFTW3, in 64-bit and
// 32-bit floats. FFTW's planner is not thread-safe, so plans are made and destroyed under one
// lock for the whole process; running a plan needs no lock, and each transform owns its plan and
// its buffers.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <type_traits>

namespace quelt::fft {

// The one lock around FFTW's planner (plan creation and destruction, both precisions).
std::mutex& planner_mutex();

// The FFTW buffers and plan of one real transform of `length` samples: the real samples and the
// length / 2 + 1 bins of the non-negative frequencies, planned once with FFTW_ESTIMATE (so the
// same sizes always get the same plan) from the samples to the bins or back. Move-only.
template <typename T>
class RealPlan {
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, float>);

 public:
  enum class Direction : std::uint8_t { forward, inverse };

  // `length` must be at least 1; allocation failure is a broken invariant (it names the size).
  RealPlan(std::size_t length, Direction direction);
  RealPlan(RealPlan&& other) noexcept;
  RealPlan& operator=(RealPlan&& other) noexcept;
  RealPlan(const RealPlan&) = delete;
  RealPlan& operator=(const RealPlan&) = delete;
  ~RealPlan();

  std::size_t length() const { return length_; }
  std::span<T> samples() const { return {samples_, length_}; }
  std::span<std::complex<T>> bins() const { return {bins_, length_ / 2 + 1}; }
  void run();

 private:
  void release() noexcept;

  std::size_t length_ = 0;
  T* samples_ = nullptr;
  std::complex<T>* bins_ = nullptr;
  void* plan_ = nullptr;  // an fftw_plan or an fftwf_plan
};

extern template class RealPlan<double>;
extern template class RealPlan<float>;
static_assert(std::is_nothrow_move_constructible_v<RealPlan<double>>);

// An unnormalised forward DFT of `length` real samples, giving the length / 2 + 1 bins of the
// non-negative frequencies: X[k] = Σ x[n]·e^(−2πi·k·n/length). Reused for every run. Move-only.
template <typename T>
class RealForward {
 public:
  explicit RealForward(std::size_t length) : plan_(length, RealPlan<T>::Direction::forward) {}

  std::size_t length() const { return plan_.length(); }
  // Fill before each run: the transform may use it as scratch.
  std::span<T> input() { return plan_.samples(); }
  // The length / 2 + 1 bins of the last run.
  std::span<const std::complex<T>> output() const { return plan_.bins(); }
  void run() { plan_.run(); }

 private:
  RealPlan<T> plan_;
};
static_assert(std::is_nothrow_move_constructible_v<RealForward<double>>);

// The unnormalised inverse of RealForward: from the length / 2 + 1 bins of the non-negative
// frequencies of a real signal to `length` real samples, x[n] = Σ X[k]·e^(2πi·k·n/length) over
// all `length` bins (the others being the conjugates of these). So a forward transform followed
// by this one gives the input times `length`. Move-only.
template <typename T>
class RealInverse {
 public:
  explicit RealInverse(std::size_t length) : plan_(length, RealPlan<T>::Direction::inverse) {}

  std::size_t length() const { return plan_.length(); }
  // The length / 2 + 1 bins; fill before each run: the transform overwrites them.
  std::span<std::complex<T>> input() { return plan_.bins(); }
  // The `length` samples of the last run.
  std::span<const T> output() const { return plan_.samples(); }
  void run() { plan_.run(); }

 private:
  RealPlan<T> plan_;
};
static_assert(std::is_nothrow_move_constructible_v<RealInverse<double>>);

}  // namespace quelt::fft
