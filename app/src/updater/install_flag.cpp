/*
 * Claims and clears the shared install flag atomically, so of several callers racing to install
 * only one wins until the flag is released.
 */
#include "updater/install_flag.hpp"

#include <fmt/format.h>

namespace quelt::updater {

bool claim_install() {
  bool expected = false;
  if (!installing.compare_exchange_strong(expected, true)) return false;
  // Only the winner gets here, so refused claims leave the generation alone.
  ++install_generation;
  return true;
}

void release_install() {
  installing = false;
}

std::string restart_after_install(shell::ShellPort& shell) {
  const Error failure = shell.restart();
  release_install();
  return fmt::format("the update was installed, but QUELT QC could not restart: {}",
                     failure.text());
}

}  // namespace quelt::updater
