// Loaded into a program under test with LD_PRELOAD: its operator new turns down every request of
// 64 KiB or more with std::bad_alloc, as an allocator does whose memory has run out, so that one
// long argument brings the program to its handling of memory that cannot be had. The loader and
// the libraries' start-up never ask for that much at once.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t refused_from = std::size_t{64} << 10;

}  // namespace

void* operator new(std::size_t size) {
  if (size >= refused_from) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
  std::free(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept {
  std::free(block);
}
