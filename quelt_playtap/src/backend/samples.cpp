/*
 * Turns decoded FFmpeg frames, packed or planar, into one plane of 32-bit floats per channel.
 * converts_sample_format() tells beforehand which formats to_float_planes() accepts, so their two
 * lists of cases must stay in step.
 */
#include "backend/samples.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace quelt::backend {

namespace {

// Reads sample `index` of type T at `base`; memcpy keeps an odd buffer address harmless.
template <typename T>
T load(const std::uint8_t* base, std::size_t index) {
  T value;
  std::memcpy(&value, base + index * sizeof(T), sizeof(T));
  return value;
}

// Planar frames keep each channel in its own buffer; packed ones interleave all channels in the
// first. For packed stereo, channel 1 therefore reads samples 1, 3, 5 and so on. extended_data is
// used because it also reaches channels beyond the fixed data array.
template <typename T, typename Convert>
void convert_planes(const AVFrame& frame, bool planar, std::span<float* const> planes,
                    Convert to_float) {
  const auto frames = static_cast<std::size_t>(frame.nb_samples);
  const std::size_t channels = planes.size();
  for (std::size_t c = 0; c < channels; ++c) {
    const std::uint8_t* base = planar ? frame.extended_data[c] : frame.extended_data[0];
    const std::size_t first = planar ? 0 : c;
    const std::size_t stride = planar ? 1 : channels;
    float* target = planes[c];
    for (std::size_t i = 0; i < frames; ++i)
      target[i] = to_float(load<T>(base, first + i * stride));
  }
}

}  // namespace

bool converts_sample_format(int format) {
  // Folding planar formats onto their packed form lets one case cover both; an unknown value falls
  // through to false.
  switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format))) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
      return true;
    default:
      return false;
  }
}

// Returns false, with nothing written, when the plane count differs from the frame's channels or
// the format is not handled. The caller provides room for nb_samples floats in each plane.
bool to_float_planes(const AVFrame& frame, std::span<float* const> planes) {
  if (frame.nb_samples < 0 ||
      planes.size() != static_cast<std::size_t>(frame.ch_layout.nb_channels))
    return false;
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      convert_planes<std::uint8_t>(frame, planar, planes, [](std::uint8_t v) {
        // Unsigned samples are centred on 128: 0 becomes -1.0, 128 becomes 0.0 and 255 becomes
        // 0.9921875.
        return static_cast<float>(static_cast<int>(v) - 128) * (1.0F / 128.0F);
      });
      return true;
    case AV_SAMPLE_FMT_S16:
      convert_planes<std::int16_t>(frame, planar, planes,
                                   [](std::int16_t v) { return v * (1.0F / 32768.0F); });
      return true;
    case AV_SAMPLE_FMT_S32:
      // Scaling by a power of two is exact, so one rounding (int to float) decides the value.
      convert_planes<std::int32_t>(frame, planar, planes, [](std::int32_t v) {
        return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
      });
      return true;
    case AV_SAMPLE_FMT_S64:
      convert_planes<std::int64_t>(frame, planar, planes, [](std::int64_t v) {
        return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
      });
      return true;
    case AV_SAMPLE_FMT_FLT:
      // Float input is copied without clamping, so values beyond 1.0 survive.
      convert_planes<float>(frame, planar, planes, [](float v) { return v; });
      return true;
    case AV_SAMPLE_FMT_DBL:
      convert_planes<double>(frame, planar, planes, [](double v) { return static_cast<float>(v); });
      return true;
    default:
      return false;
  }
}

}  // namespace quelt::backend
