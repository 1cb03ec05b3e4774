/*
 * Wraps FFTW's real transforms in a class that owns two buffers and the plan tied to them. A small
 * traits type picks the double or float FFTW functions, so the constructor, `run` and `release`
 * are written once. The caller fills one buffer, calls `run` and reads the other; the plan holds
 * the buffers' addresses, so they stay in place for its whole life.
 */
#include "fft/fft.hpp"

#include <limits>
#include <utility>

#include <fftw3.h>
#include <fmt/format.h>

#include "error/error.hpp"

namespace quelt::fft {

// A function-local static is initialised on first use, even with several threads arriving at once.
std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {

// FFTW's two precisions behind one set of names.
template <typename T>
struct Api;

// Memory from `fftw_malloc` is aligned for SIMD and must go back through `fftw_free`, not `free`
// or `delete`.
template <>
struct Api<double> {
  using Complex = fftw_complex;
  static void* malloc(std::size_t bytes) { return fftw_malloc(bytes); }
  static void free(void* p) { fftw_free(p); }
  static void* plan(int n, double* in, std::complex<double>* out) {
    // The cast works because std::complex has the layout of two consecutive reals, as fftw_complex
    // does. FFTW_ESTIMATE plans without touching the arrays.
    return fftw_plan_dft_r2c_1d(n, in, reinterpret_cast<Complex*>(out), FFTW_ESTIMATE);
  }
  static void* plan_inverse(int n, std::complex<double>* in, double* out) {
    return fftw_plan_dft_c2r_1d(n, reinterpret_cast<Complex*>(in), out, FFTW_ESTIMATE);
  }
  static void run(void* plan) { fftw_execute(static_cast<fftw_plan>(plan)); }
  static void destroy(void* plan) { fftw_destroy_plan(static_cast<fftw_plan>(plan)); }
};

template <>
struct Api<float> {
  using Complex = fftwf_complex;
  static void* malloc(std::size_t bytes) { return fftwf_malloc(bytes); }
  static void free(void* p) { fftwf_free(p); }
  static void* plan(int n, float* in, std::complex<float>* out) {
    return fftwf_plan_dft_r2c_1d(n, in, reinterpret_cast<Complex*>(out), FFTW_ESTIMATE);
  }
  static void* plan_inverse(int n, std::complex<float>* in, float* out) {
    return fftwf_plan_dft_c2r_1d(n, reinterpret_cast<Complex*>(in), out, FFTW_ESTIMATE);
  }
  static void run(void* plan) { fftwf_execute(static_cast<fftwf_plan>(plan)); }
  static void destroy(void* plan) { fftwf_destroy_plan(static_cast<fftwf_plan>(plan)); }
};

}  // namespace

template <typename T>
RealPlan<T>::RealPlan(std::size_t length, Direction direction) : length_(length) {
  using A = Api<T>;
  // FFTW takes the length as an int, so a larger one would be cut by the cast below.
  if (length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    internal_error(fmt::format("real FFT of length {}", length));
  }
  samples_ = static_cast<T*>(A::malloc(length * sizeof(T)));
  bins_ = static_cast<std::complex<T>*>(A::malloc((length / 2 + 1) * sizeof(std::complex<T>)));
  if (samples_ == nullptr || bins_ == nullptr) {
    // The destructor does not run for an object whose constructor did not finish, so the buffers
    // are freed here.
    release();
    internal_error(fmt::format("cannot allocate the buffers of a real FFT of length {}", length));
  }
  {
    const std::lock_guard lock(planner_mutex());
    const int n = static_cast<int>(length);
    plan_ = direction == Direction::forward ? A::plan(n, samples_, bins_)
                                            : A::plan_inverse(n, bins_, samples_);
  }
  if (plan_ == nullptr) {
    release();
    internal_error(fmt::format("FFTW made no plan for a real FFT of length {}", length));
  }
}

template <typename T>
RealPlan<T>::RealPlan(RealPlan&& other) noexcept
    : length_(std::exchange(other.length_, 0)),
      samples_(std::exchange(other.samples_, nullptr)),
      bins_(std::exchange(other.bins_, nullptr)),
      plan_(std::exchange(other.plan_, nullptr)) {}

template <typename T>
RealPlan<T>& RealPlan<T>::operator=(RealPlan&& other) noexcept {
  if (this != &other) {
    release();
    length_ = std::exchange(other.length_, 0);
    samples_ = std::exchange(other.samples_, nullptr);
    bins_ = std::exchange(other.bins_, nullptr);
    plan_ = std::exchange(other.plan_, nullptr);
  }
  return *this;
}

template <typename T>
RealPlan<T>::~RealPlan() {
  release();
}

template <typename T>
void RealPlan<T>::release() noexcept {
  using A = Api<T>;
  // Destroying a plan touches planner state and needs the lock; freeing the buffers does not.
  if (plan_ != nullptr) {
    const std::lock_guard lock(planner_mutex());
    A::destroy(plan_);
  }
  if (samples_ != nullptr) A::free(samples_);
  if (bins_ != nullptr) A::free(bins_);
  length_ = 0;
  samples_ = nullptr;
  bins_ = nullptr;
  plan_ = nullptr;
}

template <typename T>
void RealPlan<T>::run() {
  // Needs a live plan, so never call it on a moved-from object.
  Api<T>::run(plan_);
}

// The member bodies are visible in this source alone, so both precisions are instantiated here to
// match the header's extern declarations.
template class RealPlan<double>;
template class RealPlan<float>;

}  // namespace quelt::fft
