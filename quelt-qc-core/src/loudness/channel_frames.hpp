// Where the samples of a block lie for the meters: interleaved frames as a stream gives them, or
// one channel after another.
#pragma once

#include <cstddef>

namespace quelt::loudness {

// Sample f of channel c is data[c · channel_step + f · frame_step]: interleaved frames have
// channel step 1 and frame step the channels of a frame; channels one after another have channel
// step the frames held per channel and frame step 1.
struct ChannelFrames {
  const float* data = nullptr;
  std::size_t frames = 0;
  std::size_t channel_step = 1;
  std::size_t frame_step = 1;

  const float* channel(std::size_t c) const { return data + c * channel_step; }
};

}  // namespace quelt::loudness
