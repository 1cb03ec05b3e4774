// Loaded into a program under test with LD_PRELOAD: when the program ends, it writes how many
// arenas the C library's allocator made (the heaps malloc_info lists) into the file that
// QUELT_ARENA_REPORT names.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <malloc.h>

namespace {

[[gnu::destructor]] void report_arenas() {
  const char* report = std::getenv("QUELT_ARENA_REPORT");
  if (report == nullptr) return;
  char* text = nullptr;
  std::size_t size = 0;
  FILE* info = open_memstream(&text, &size);
  if (info == nullptr) return;
  malloc_info(0, info);
  std::fclose(info);
  int arenas = 0;
  constexpr std::string_view heap = "<heap nr=";
  for (std::string_view rest(text, size); rest.find(heap) != std::string_view::npos;) {
    ++arenas;
    rest.remove_prefix(rest.find(heap) + heap.size());
  }
  std::free(text);
  if (FILE* out = std::fopen(report, "w")) {
    std::fprintf(out, "%d\n", arenas);
    std::fclose(out);
  }
}

}  // namespace
