#include "batch/batch.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quelt::batch {
namespace {

TEST(BatchDamfSiblingFor, FindsAnyAtmosEntryBesideTheFile) {
  const test::TempDir temp;
  const auto make_folder = [&](const char* name) {
    const auto folder = temp / name;
    std::filesystem::create_directory(folder);
    temp.write(std::string(name) + "/Song.wav", "");
    return folder / "Song.wav";
  };
  const auto other_file = make_folder("file");
  temp.write("file/Other.ATMOS", "");
  const auto subfolder = make_folder("subfolder");
  std::filesystem::create_directory(temp / "subfolder/Mix.atmos");
  const auto parts_only = make_folder("parts");
  for (const char* name : {"Song.atmos.audio", "Song.atmos.metadata", ".atmos", "Song.atmos."})
    temp.write(std::string("parts/") + name, "");

  struct Case {
    const char* name;
    std::filesystem::path path;
    check::DamfPresence expected;
  };
  const Case cases[] = {
      {"a DAMF file of another name in capitals", other_file, check::DamfPresence::present},
      {"a folder named .atmos", subfolder, check::DamfPresence::present},
      {"the parts of a DAMF set without their master", parts_only, check::DamfPresence::absent},
      {"the file itself need not exist", temp / "file/none.wav", check::DamfPresence::present},
      {"a bare file name", "Song.wav", check::DamfPresence::unreadable},
      {"the root", "/", check::DamfPresence::unreadable},
      {"a folder that cannot be listed", temp / "missing/Song.wav",
       check::DamfPresence::unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(damf_sibling_for(c.path), c.expected);
  }
}

}  // namespace
}  // namespace quelt::batch
