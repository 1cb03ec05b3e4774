#include "fft/fft.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include <fftw3.h>
#include <fmt/format.h>

#include "error/error.hpp"

namespace quelt::fft {

std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {

// FFTW's two precisions behind one set of names.
template <typename T>
struct Api;

template <>
struct Api<double> {
  using Complex = fftw_complex;
  static void* malloc(std::size_t bytes) { return fftw_malloc(bytes); }
  static void free(void* p) { fftw_free(p); }
  static void* plan(int n, double* in, std::complex<double>* out) {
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

enum class Direction : std::uint8_t { forward, inverse };

template <typename T>
void release_parts(PlanParts<T>& parts) noexcept;

// The buffers and plan of one transform of `length` real samples; a failure is a broken
// invariant that names the size.
template <typename T>
PlanParts<T> make_parts(std::size_t length, Direction direction) {
  using A = Api<T>;
  if (length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    internal_error(fmt::format("real FFT of length {}", length));
  }
  PlanParts<T> parts;
  parts.input = static_cast<T*>(A::malloc(length * sizeof(T)));
  parts.output =
      static_cast<std::complex<T>*>(A::malloc((length / 2 + 1) * sizeof(std::complex<T>)));
  if (parts.input == nullptr || parts.output == nullptr) {
    release_parts(parts);
    internal_error(fmt::format("cannot allocate the buffers of a real FFT of length {}", length));
  }
  {
    const std::lock_guard lock(planner_mutex());
    const int n = static_cast<int>(length);
    parts.plan = direction == Direction::forward ? A::plan(n, parts.input, parts.output)
                                                 : A::plan_inverse(n, parts.output, parts.input);
  }
  if (parts.plan == nullptr) {
    release_parts(parts);
    internal_error(fmt::format("FFTW made no plan for a real FFT of length {}", length));
  }
  return parts;
}

template <typename T>
void release_parts(PlanParts<T>& parts) noexcept {
  using A = Api<T>;
  if (parts.plan != nullptr) {
    const std::lock_guard lock(planner_mutex());
    A::destroy(parts.plan);
  }
  if (parts.input != nullptr) A::free(parts.input);
  if (parts.output != nullptr) A::free(parts.output);
  parts = {};
}

}  // namespace

template <typename T>
RealForward<T>::RealForward(std::size_t length)
    : length_(length), parts_(make_parts<T>(length, Direction::forward)) {}

template <typename T>
RealForward<T>::RealForward(RealForward&& other) noexcept
    : length_(std::exchange(other.length_, 0)), parts_(std::exchange(other.parts_, {})) {}

template <typename T>
RealForward<T>& RealForward<T>::operator=(RealForward&& other) noexcept {
  if (this != &other) {
    release();
    length_ = std::exchange(other.length_, 0);
    parts_ = std::exchange(other.parts_, {});
  }
  return *this;
}

template <typename T>
RealForward<T>::~RealForward() {
  release();
}

template <typename T>
void RealForward<T>::release() noexcept {
  release_parts(parts_);
}

template <typename T>
void RealForward<T>::run() {
  Api<T>::run(parts_.plan);
}

template <typename T>
RealInverse<T>::RealInverse(std::size_t length)
    : length_(length), parts_(make_parts<T>(length, Direction::inverse)) {}

template <typename T>
RealInverse<T>::RealInverse(RealInverse&& other) noexcept
    : length_(std::exchange(other.length_, 0)), parts_(std::exchange(other.parts_, {})) {}

template <typename T>
RealInverse<T>& RealInverse<T>::operator=(RealInverse&& other) noexcept {
  if (this != &other) {
    release();
    length_ = std::exchange(other.length_, 0);
    parts_ = std::exchange(other.parts_, {});
  }
  return *this;
}

template <typename T>
RealInverse<T>::~RealInverse() {
  release();
}

template <typename T>
void RealInverse<T>::release() noexcept {
  release_parts(parts_);
}

template <typename T>
void RealInverse<T>::run() {
  Api<T>::run(parts_.plan);
}

template class RealForward<double>;
template class RealForward<float>;
template class RealInverse<double>;
template class RealInverse<float>;

}  // namespace quelt::fft
