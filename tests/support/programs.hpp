// Programs the tests run, such as ffmpeg, found the way a shell finds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::test {

// The first executable file of that name in the folders of PATH, or an empty path.
std::filesystem::path find_on_path(std::string_view program);

// Runs the program `argv[0]` (a path) with the arguments that follow, its standard streams
// shared with the test, and waits for it; its exit code, or -1 when it could not run or was
// killed.
int run_program(const std::vector<std::string>& argv);

// What a program run by `run_captured` ended with and wrote.
struct Captured {
  int code = -1;  // the exit code; -1 when it could not run or was killed
  std::string out;
  std::string err;
};

// Runs the program `argv[0]` with `environment` (NAME=VALUE entries) added to the test's own, no
// standard input, and its standard output and error read whole.
Captured run_captured(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment = {});

// The LD_PRELOAD entry that gives a program the allocator of refusing_new.cpp, which turns down
// every request of 64 KiB or more; none in a sanitizer build, whose programs bring an allocator
// of their own that comes first.
std::optional<std::string> refusing_allocator();

// The environment entries that make a program write the number of its allocator's arenas into
// `report` when it ends (arena_report.cpp); none in a sanitizer build, as above.
std::optional<std::vector<std::string>> arena_report(const std::filesystem::path& report);

// Runs FFmpeg from PATH as `ffmpeg -nostdin -v error -y ARGS…`; its exit code, or -1 when it is
// not on PATH or could not run.
int run_ffmpeg(const std::vector<std::string>& args);

// FFmpeg's stream copy of a WAVE file, as users convert one: the form follows the output's
// extension (".w64" writes Sony Wave64) and `options` come before the output ("-rf64", "always"
// writes RF64). Its exit code, as `run_ffmpeg`.
int ffmpeg_copy(const std::filesystem::path& in, const std::filesystem::path& out,
                const std::vector<std::string>& options = {});

// Turns an RF64 file into the BW64 file of the same layout: "BW64" as its first four bytes.
// FFmpeg writes no BW64 of its own.
void rewrite_as_bw64(const std::filesystem::path& rf64);

// A float WAVE file of `seconds` at 48 kHz made by FFmpeg: on every channel of `layout` (FFmpeg's
// layout name, such as "5.1") a tone of its own, written with `codec` ("pcm_f32le" or
// "pcm_f64le"). Its exit code, as `run_ffmpeg`.
int ffmpeg_float_tones(const std::filesystem::path& out, std::string_view layout,
                       std::size_t channels, std::string_view codec, int seconds);

// Overwrites one sample of a RIFF WAVE file's float PCM in place: frame `frame`, channel
// `channel` of `channels`, as a 32-bit or (with `bytes` 8) a 64-bit float. Fails the test when the
// file has no data chunk that holds it.
void plant_float_sample(const std::filesystem::path& wave, std::size_t channels, std::size_t bytes,
                        std::uint64_t frame, std::size_t channel, double value);

// The id of a process that has ended and been reaped: what a file named after a killed run
// carries.
std::uint32_t ended_process_id();

}  // namespace quelt::test
