// quelt-playtap: plays an encoded file through the system decoder on a chosen output device and
// writes what the tap saw, with a JSON sidecar; or lists the output devices.
#include <cstdio>
#include <exception>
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
  try {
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
  } catch (const std::exception& e) {
    // A failure nothing below could answer (a thread or memory that could not be had): one line
    // and the exit status of an unknown failure, which the application reports with that line.
    std::fprintf(stderr, "quelt-playtap: %s\n", e.what());
    return 1;
  }
}
