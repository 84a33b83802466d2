/*
 * Exercises BlockFile, a buffered random-access file, mostly on files in a temporary directory.
 * The random test keeps a byte vector as a model, applies the same operations to both and compares
 * the bytes read, the offsets and the final file. The other tests pin single promises: when
 * buffered bytes reach the file, how many system calls an open or a read costs, and what is left
 * after a failure. They look at the file through TempDir while the object is still open, so bytes
 * held only in the buffer show as absent. SyscallFaults counts or fails calls while it lives, so
 * its place and scope matter.
 */
#include "msgbase/msgdir/block_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "support/file_access.h"
#include "testing/syscall_faults.h"
#include "testing/temp_dir.h"

namespace hnote {
namespace {

using testing::Call;
using testing::kAlways;
using testing::SyscallFaults;
using testing::TempDir;

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Random seeks, reads and writes of random sizes, checked against a byte vector;
// small buffers make every size cross many buffer boundaries.
class BlockFileRandomTest : public ::testing::TestWithParam<uint16_t> {};

TEST_P(BlockFileRandomTest, MatchesAPlainByteVector) {
  const uint16_t buffer_size = GetParam();
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    TempDir dir;
    const std::string path = dir / "data";
    // The seed differs for each run and buffer size, so a failure can be repeated and no two runs
    // share a starting point.
    std::mt19937 rng(seed * 7919 + buffer_size);
    // The upper bound is included: below(9) yields ten values, so each one stands for a tenth of
    // the cases.
    auto below = [&rng](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n)(rng); };
    std::vector<uint8_t> expected;
    if (seed % 2 == 0) {
      // Half the runs start from an existing file.
      expected.resize(below(9000));
      for (auto& b : expected) b = static_cast<uint8_t>(below(255));
      dir.WriteFile("data", Bytes(expected));
    }
    BlockFile file(buffer_size);
    ASSERT_TRUE(file.OpenFile(path, kOpenReadWriteDenyNone));
    for (int step = 0; step < 400; ++step) {
      // Mostly within the file, sometimes at its end or past it.
      const uint32_t size = static_cast<uint32_t>(expected.size());
      // 0 aims at the end, 1 at up to 5000 bytes past it, and the other eight values at an offset
      // from 0 to the size itself.
      const uint32_t where = below(9);
      const auto pos = static_cast<int32_t>(where == 0   ? size
                                            : where == 1 ? size + below(5000)
                                                         : below(size));
      ASSERT_TRUE(file.SeekTo(pos));
      // 0 to 3 write, 4 to 7 read, and 8 and 9 are split evenly between a flush and a close with
      // reopening.
      const uint32_t action = below(9);
      // Large transfers only where the buffer is not tiny, to keep the run short.
      const uint32_t large = buffer_size >= 97 ? 9000 : 600;
      const auto count = static_cast<uint16_t>(below(3) == 0 ? below(large) : below(40));
      if (action < 4) {
        std::vector<uint8_t> data(count);
        for (auto& b : data) b = static_cast<uint8_t>(below(255));
        ASSERT_TRUE(file.WriteBytes(data.data(), count));
        // A write past the end leaves zeros in between, as a hole in a file does.
        if (count > 0 && expected.size() < pos + data.size()) expected.resize(pos + data.size(), 0);
        std::copy(data.begin(), data.end(), expected.begin() + pos);
        ASSERT_EQ(file.CurrentOffset(), pos + count);
      } else if (action < 8) {
        // One byte more than is asked for, filled with 0xEE, shows an overrun even when the read
        // fills the whole count.
        std::vector<uint8_t> got(count + 1, 0xEE);
        // Counts stay at 9000 or below, so this start value cannot pass for a right answer.
        uint16_t n = 0xFFFF;
        ASSERT_TRUE(file.ReadBytes(got.data(), count, &n));
        // With 100 bytes in the model, a read of 40 at offset 90 must give 10, and one at 100 or
        // beyond must give 0 and still succeed. Testing pos first also keeps the unsigned
        // subtraction from wrapping.
        const size_t want = pos >= static_cast<int32_t>(expected.size())
                                ? 0
                                : std::min<size_t>(count, expected.size() - pos);
        ASSERT_EQ(n, want) << "seed " << seed << " step " << step;
        // The start is clamped because pos may lie past the end, where the vector has no valid
        // iterator.
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + n,
                               expected.begin() + std::min<size_t>(pos, expected.size())))
            << "seed " << seed << " step " << step;
        ASSERT_EQ(got[n], 0xEE) << "read past the count it reported";
      } else if (below(1) == 0) {
        ASSERT_TRUE(file.FlushBuffer());
      } else {
        // The model is kept across the reopening, so bytes that the close did not write out would
        // show up as a mismatch later.
        ASSERT_TRUE(file.CloseFile());
        ASSERT_TRUE(file.OpenFile(path, kOpenReadWriteDenyNone));
      }
    }
    ASSERT_TRUE(file.CloseFile());
    EXPECT_EQ(dir.ReadFile("data"), Bytes(expected)) << "seed " << seed;
    EXPECT_EQ(file.WriteStatus(), kStatusOk);
  }
}

// 4000 is the size the other tests use; 97, 2 and 1 are smaller than many of the transfers, so a
// single call has to span several buffers.
INSTANTIATE_TEST_SUITE_P(BufferSizes, BlockFileRandomTest, ::testing::Values(4000, 97, 2, 1));

TEST(BlockFileTest, OpeningAMissingNameCreatesAnEmptyFile) {
  TempDir dir;
  BlockFile file(4000);
  ASSERT_TRUE(file.OpenFile(dir / "new", kOpenReadWriteDenyNone));
  EXPECT_TRUE(dir.Exists("new"));
  EXPECT_EQ(file.State().FileEnd, 0);
  EXPECT_EQ(file.FileLength(), 0);
  uint8_t byte = 0;
  uint16_t got = 7;
  EXPECT_TRUE(file.ReadBytes(&byte, 1, &got)) << "reading at the end is not a failure";
  EXPECT_EQ(got, 0);
}

TEST(BlockFileTest, OpeningForReadingMakesNothingAndReadsASmallFileOnce) {
  TempDir dir;
  BlockFile file(4000);
  EXPECT_FALSE(file.OpenForReading(dir / "missing"));
  EXPECT_EQ(LastIoStatus(), kDosFileNotFound);
  EXPECT_FALSE(dir.Exists("missing"));

  struct Case {
    std::size_t size;
    int reads_at_open;  // the whole file, and for a small one the read that meets its end
  };
  // An empty file needs one read, which returns nothing. Sizes 190 and 3999 leave the 4000-byte
  // buffer short, so a second read finds the end; 10000 fills it with the first read, and the end
  // is not looked for.
  for (const Case c : {Case{0, 1}, Case{190, 2}, Case{3999, 2}, Case{10000, 1}}) {
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    dir.WriteFile("m", bytes);
    SyscallFaults faults;
    ASSERT_TRUE(file.OpenForReading(dir / "m")) << c.size;
    EXPECT_EQ(faults.Count(Call::kRead), c.reads_at_open) << c.size;
    EXPECT_EQ(file.State().FileEnd, static_cast<int32_t>(c.size));
    // Counting restarts so that the check below covers the seek and the read but not the open.
    faults.ResetCounts();
    std::string back(c.size, '\0');
    uint16_t got = 0;
    ASSERT_TRUE(file.SeekTo(0));
    ASSERT_TRUE(file.ReadBytes(back.data(), static_cast<uint16_t>(c.size), &got));
    EXPECT_EQ(back.substr(0, got), bytes) << c.size;
    // What the first read brought costs nothing more.
    if (c.size < 4000) {
      EXPECT_EQ(faults.Count(Call::kRead) + faults.Count(Call::kLseek), 0) << c.size;
    }
  }
}

TEST(BlockFileTest, AFileOpenedForReadingIsReopenedAtItsFirstWrite) {
  TempDir dir;
  dir.WriteFile("m", "abcdef");
  BlockFile file(4000);
  ASSERT_TRUE(file.OpenForReading(dir / "m"));
  // Created after the opening for reading, so the open it counts is the one that the first write
  // causes.
  SyscallFaults faults;
  ASSERT_TRUE(file.SeekTo(2));
  ASSERT_TRUE(file.WriteBytes("XY", 2));
  ASSERT_TRUE(file.WriteBytes("Z", 1));
  EXPECT_EQ(faults.Count(Call::kOpen), 1) << "once, at the first write";
  ASSERT_TRUE(file.CloseFile());
  EXPECT_EQ(dir.ReadFile("m"), "abXYZf");

  // Refused: nothing is written, and the reason is kept.
  ASSERT_TRUE(file.OpenForReading(dir / "m"));
  faults.FailNth(Call::kOpen, 1, EROFS);
  ASSERT_TRUE(file.SeekTo(0));
  EXPECT_FALSE(file.WriteBytes("Q", 1));
  EXPECT_EQ(file.WriteStatus(), kDiskWriteProtected);
  EXPECT_FALSE(file.State().Dirty);
  uint8_t byte = 0;
  uint16_t got = 0;
  // No seek comes first: getting 'a' from offset 0 shows that the refused write did not move the
  // offset and that the file can still be read.
  ASSERT_TRUE(file.ReadBytes(&byte, 1, &got));
  EXPECT_EQ(byte, 'a');
  ASSERT_TRUE(file.CloseFile());
  EXPECT_EQ(dir.ReadFile("m"), "abXYZf");
}

TEST(BlockFileTest, AHeaderWrittenAndClosedIsOnDisk) {
  TempDir dir;
  BlockFile file(4000);
  ASSERT_TRUE(file.OpenFile(dir / "m", kOpenReadWriteDenyNone));
  const std::string header(190, 'h');
  ASSERT_TRUE(file.WriteBytes(header.data(), 190));
  EXPECT_EQ(dir.ReadFile("m"), "") << "nothing reaches the file before the buffer moves";
  ASSERT_TRUE(file.CloseFile());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(dir.ReadFile("m"), header);
}

// The byte-by-byte text writer relies on where the buffer is written out: the
// append zone ends one byte short of the buffer's end.
TEST(BlockFileTest, AppendingByteByByteWritesOutAtTheLastButOneByte) {
  TempDir dir;
  BlockFile file(4000);
  ASSERT_TRUE(file.OpenFile(dir / "m", kOpenReadWriteDenyNone));
  const std::string header(190, '\0');
  ASSERT_TRUE(file.WriteBytes(header.data(), 190));
  for (int32_t offset = 190; offset <= 3998; ++offset) {
    const auto c = static_cast<uint8_t>('a' + offset % 26);
    // Each seek goes to where the offset already is, so it must not cause a write-out by itself.
    ASSERT_TRUE(file.SeekTo(offset));
    ASSERT_TRUE(file.WriteBytes(&c, 1));
    // After offset 3997 the buffer holds 3998 bytes and the file is still empty; the next byte, at
    // 3998, sets off the write-out.
    if (offset == 3997) {
      ASSERT_EQ(dir.ReadFile("m").size(), 0u);
    }
  }
  EXPECT_EQ(dir.ReadFile("m").size(), 3999u) << "offsets 0 to 3998 in one write-out";
  EXPECT_EQ(file.State().BufferStart, 3999);
  EXPECT_EQ(file.State().FileEnd, 3999);
  ASSERT_TRUE(file.CloseFile());
  const std::string on_disk = dir.ReadFile("m");
  ASSERT_EQ(on_disk.size(), 3999u);
  // 3998 % 26 is 20, so the last byte is 'u'; it must go out with the others and not be left
  // behind.
  EXPECT_EQ(on_disk[3998], static_cast<char>('a' + 3998 % 26));
}

TEST(BlockFileTest, ReadsBackWrittenBytesBeforeAndAfterTheyReachTheFile) {
  TempDir dir;
  dir.WriteFile("m", std::string(10000, '.'));
  BlockFile file(4000);
  ASSERT_TRUE(file.OpenFile(dir / "m", kOpenReadWriteDenyNone));
  const uint8_t x = 'X';
  ASSERT_TRUE(file.SeekTo(5000));
  ASSERT_TRUE(file.WriteBytes(&x, 1));
  uint8_t byte = 0;
  uint16_t got = 0;
  ASSERT_TRUE(file.SeekTo(5000));
  ASSERT_TRUE(file.ReadBytes(&byte, 1, &got));
  EXPECT_EQ(got, 1);
  EXPECT_EQ(byte, 'X') << "from the buffer";
  // A 4000-byte buffer cannot hold both 100 and 5000, so this seek cannot be served in place.
  ASSERT_TRUE(file.SeekTo(100));  // moves the buffer, writing it out
  EXPECT_EQ(dir.ReadFile("m")[5000], 'X');
  ASSERT_TRUE(file.SeekTo(5000));
  // Cleared so that the 'X' from the earlier read cannot pass for a new one.
  byte = 0;
  ASSERT_TRUE(file.ReadBytes(&byte, 1, &got));
  EXPECT_EQ(byte, 'X') << "from the file";
}

TEST(BlockFileTest, SeekingWithinTheValidBytesWritesNothing) {
  TempDir dir;
  dir.WriteFile("m", std::string(300, '.'));
  BlockFile file(4000);
  ASSERT_TRUE(file.OpenFile(dir / "m", kOpenReadWriteDenyNone));
  const uint8_t x = 'X';
  ASSERT_TRUE(file.SeekTo(10));
  ASSERT_TRUE(file.WriteBytes(&x, 1));
  ASSERT_TRUE(file.State().Dirty);
  // 299 is the last of the 300 valid bytes. Both seeks stay inside the buffer, so the changed byte
  // remains pending and the file keeps its dots.
  ASSERT_TRUE(file.SeekTo(299));
  ASSERT_TRUE(file.SeekTo(10));
  EXPECT_TRUE(file.State().Dirty);
  EXPECT_EQ(dir.ReadFile("m"), std::string(300, '.'));
}

TEST(BlockFileTest, AClosedObjectTransfersNothing) {
  BlockFile file(4000);
  uint8_t bytes[4] = {1, 2, 3, 4};
  uint16_t got = 9;
  EXPECT_FALSE(file.ReadBytes(bytes, 4, &got));
  EXPECT_EQ(got, 0);
  EXPECT_FALSE(file.WriteBytes(bytes, 4));
  EXPECT_FALSE(file.SeekTo(12));
  EXPECT_EQ(file.CurrentOffset(), 12) << "the fields move all the same";
  EXPECT_EQ(file.WriteStatus(), kStatusOk) << "nothing was being written";
}

// A flush that fails inside SeekTo loses the buffer's bytes; the failure must
// still be known when the file is finished.
TEST(BlockFileTest, AFailedWriteOutStaysKnownUntilTheNextOpen) {
  TempDir dir;
  BlockFile file(4000);
  ASSERT_TRUE(file.OpenFile(dir / "m", kOpenReadWriteDenyNone));
  const std::string text(100, 't');
  ASSERT_TRUE(file.WriteBytes(text.data(), 100));
  {
    SyscallFaults faults;  // every write fails as on a full disk
    faults.FailNth(Call::kWrite, 1, ENOSPC, kAlways);
    // The 100 bytes cannot be written out, yet the offset still moves to 20000, as the file size
    // further down shows.
    EXPECT_FALSE(file.SeekTo(20000));
  }
  EXPECT_EQ(file.WriteStatus(), kDiskWriteError);
  // Writes work again once the faults object is gone; 20000 plus these 10 bytes gives the 20010
  // checked below.
  ASSERT_TRUE(file.WriteBytes(text.data(), 10));
  ASSERT_TRUE(file.CloseFile());
  EXPECT_EQ(dir.ReadFile("m").size(), 20010u);
  EXPECT_EQ(file.WriteStatus(), kDiskWriteError) << "later successes do not clear it";
  // Opening again resets the status, so a caller has to read it before reusing the object.
  ASSERT_TRUE(file.OpenFile(dir / "m", kOpenReadWriteDenyNone));
  EXPECT_EQ(file.WriteStatus(), kStatusOk);
}

TEST(BlockFileTest, AFailedFlushOnCloseLeavesTheFileOpenAndDirty) {
  TempDir dir;
  BlockFile file(4000);
  ASSERT_TRUE(file.OpenFile(dir / "m", kOpenReadWriteDenyNone));
  const std::string text(50, 't');
  ASSERT_TRUE(file.WriteBytes(text.data(), 50));
  {
    SyscallFaults faults;  // every write fails as on a full disk
    faults.FailNth(Call::kWrite, 1, ENOSPC, kAlways);
    // Unlike the failed seek in the test above, a close that cannot flush keeps the bytes, so the
    // caller can try again.
    EXPECT_FALSE(file.CloseFile());
  }
  EXPECT_TRUE(file.IsOpen());
  EXPECT_TRUE(file.State().Dirty);
  ASSERT_TRUE(file.CloseFile()) << "a later close writes the bytes out";
  EXPECT_EQ(dir.ReadFile("m"), text);
}

// The handle is gone after a failed close, so the object must not claim to be
// open, or it could never open another file.
TEST(BlockFileTest, AFailedCloseIsReportedAndTheObjectCanOpenAgain) {
  TempDir dir;
  BlockFile file(4000);
  ASSERT_TRUE(file.OpenFile(dir / "m", kOpenReadWriteDenyNone));
  const std::string text(50, 't');
  ASSERT_TRUE(file.WriteBytes(text.data(), 50));
  {
    SyscallFaults faults;
    // Writes still succeed here, so the flush goes through and the failure comes from the close
    // call alone.
    faults.FailNth(Call::kClose, 1, EIO, kAlways);
    EXPECT_FALSE(file.CloseFile());
  }
  EXPECT_FALSE(file.IsOpen());
  EXPECT_NE(file.WriteStatus(), kStatusOk);
  EXPECT_EQ(dir.ReadFile("m"), text) << "the bytes were written before the close";
  EXPECT_TRUE(file.OpenFile(dir / "n", kOpenReadWriteDenyNone));
}

}  // namespace
}  // namespace hnote
