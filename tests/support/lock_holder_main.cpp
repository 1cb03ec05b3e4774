// quelt-lock-holder FILE: holds the owner's lock on FILE (sweep/sweep.hpp), as a live run of the
// program holds it on its scratch entry, until its standard input ends. Prints "held" once it
// holds the lock and "released" once it has let it go; prints why and ends with status 1 when it
// cannot take it.
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "sweep/sweep.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quelt-lock-holder FILE\n", stderr);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  switch (quelt::sweep::lock_as_owner(AT_FDCWD, argv[1], fd)) {
    case quelt::sweep::OwnerLock::held:
      break;
    case quelt::sweep::OwnerLock::unsupported:
      std::fputs("the file system takes no locks\n", stderr);
      return 1;
    case quelt::sweep::OwnerLock::taken:
      std::fputs("someone else holds the file\n", stderr);
      return 1;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) != 0) {
  }
  ::close(fd);
  std::fputs("released\n", stdout);
  return 0;
}
