// quelt-playtap: plays an encoded file through the system decoder on a chosen output device and
// writes what the tap saw, with a JSON sidecar; or lists the output devices.
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "backend/endpoints.hpp"
#include "backend/ffmpeg_player.hpp"
#include "backend/system.hpp"
#include "playtap/run.hpp"

int main(int argc, char** argv) {
  // Standard error carries only the helper's own lines; the application reads them.
  av_log_set_level(AV_LOG_QUIET);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  quelt::backend::Endpoints endpoints;
  quelt::backend::FfmpegPlayer player(endpoints);
  quelt::backend::MonotonicClock clock;
  quelt::backend::StdConsole console;
  quelt::playtap::Platform platform{.devices = endpoints,
                                    .player = player,
                                    .clock = clock,
                                    .console = console,
                                    .os_description = quelt::backend::kernel_description};
  return quelt::playtap::run(args, platform);
}
