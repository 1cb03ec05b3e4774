// Decoded samples in any of FFmpeg's sample formats, packed or planar, brought to the 32-bit
// float planes the player mixes from. The conversion is the usual one: an integer sample is
// divided by 2^(bits - 1) (unsigned 8-bit after removing its 128 offset), a double is rounded to
// float, a float is copied.
#pragma once

#include <span>

extern "C" {
#include <libavutil/frame.h>
}

namespace quelt::backend {

// True for the sample formats `to_float_planes` converts: 8-bit unsigned, 16-, 32- and 64-bit
// signed, float and double, each packed or planar.
bool converts_sample_format(int format);

// Writes the frame's `nb_samples` samples of each channel into `planes`, one plane per channel
// of the frame, each at least `nb_samples` long. Nothing is written for a format that
// `converts_sample_format` refuses, or when the planes do not match the frame's channels.
bool to_float_planes(const AVFrame& frame, std::span<float* const> planes);

}  // namespace quelt::backend
