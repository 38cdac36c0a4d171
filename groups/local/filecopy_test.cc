/*
 * Checks that a stepwise copy shows itself in the target only when it is finished. One test stops
 * after the first slice and expects the old target and no leftover file; the other runs Open, Step
 * until done and Finish, looking at the target between slices.
 */
#include "groups/local/filecopy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/unit/scratchdir.h"

namespace {

std::vector<std::string> Names(const CScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    names.push_back(entry.path().filename().string());
  }
  // The directory iterator gives no fixed order, so the names are sorted for comparing.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CFileCopy, ACopyStoppedHalfWayLeavesTheOldTargetAndNoTemporaryFile) {
  // Stopped after the first slice: by failure of the caller (Abandon) or by going away.
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "abandoned");
    CScratchDir dir;
    const std::string data(3 * 1024 * 1024, 'n');
    dir.Write("new.bin", data);
    dir.Write("keep.bin", "old contents");
    std::string reason;
    {
      // The inner scope ends the copy's life before the checks below, so in the destroyed case the
      // destructor has done the clean-up.
      CFileCopy copy;
      ASSERT_TRUE(copy.Open(dir.File("new.bin"), dir.File("keep.bin"), reason)) << reason;
      ASSERT_EQ(copy.Step(1024 * 1024, reason), CFileCopy::EStep::more);
      EXPECT_EQ(Names(dir).size(), 3u);  // the temporary file beside the target
      if (!destroy) copy.Abandon();
    }
    EXPECT_EQ(dir.Read("keep.bin"), "old contents");
    EXPECT_EQ(dir.Read("new.bin"), data);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"keep.bin", "new.bin"}));
  }
}

TEST(CFileCopy, SlicesMakeTheWholeFileAndReplaceTheTargetOnlyAtTheEnd) {
  CScratchDir dir;
  std::string data;
  // The data must exceed one 128 KiB buffer: Step checks its limit only after a whole read, so
  // Step(1) still copies up to 131072 bytes, and 300000 bytes take at least three slices.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + i % 26);
  dir.Write("src.txt", data);
  dir.Write("dst.txt", "old");
  std::string reason;
  CFileCopy copy;
  ASSERT_TRUE(copy.Open(dir.File("src.txt"), dir.File("dst.txt"), reason));
  int slices = 0;
  CFileCopy::EStep step;
  while ((step = copy.Step(1, reason)) == CFileCopy::EStep::more) {
    ++slices;
    EXPECT_EQ(dir.Read("dst.txt"), "old");
  }
  ASSERT_EQ(step, CFileCopy::EStep::done) << reason;
  EXPECT_GE(slices, 2);
  ASSERT_TRUE(copy.Finish(true, reason)) << reason;
  EXPECT_EQ(dir.Read("dst.txt"), data);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"dst.txt", "src.txt"}));
}

}  // namespace
