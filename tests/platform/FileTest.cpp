/*
 * Exercises the file layer on real files in a temporary folder: opening, positioning, appending,
 * sharing, locking, renaming and removing. The helpers WriteFileBytes and ReadFileBytes prepare
 * and inspect content by path, apart from the File object being tested. Refused calls are expected
 * to return false or -1 and to leave a nonzero code in LastErrorCode, which belongs to the calling
 * thread.
 */
#include "platform/File.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/TestSupport.h"
#include "platform/CodePage.h"
#include "platform/Platform.h"

namespace vnkm::platform {
namespace {

using test::ReadFileBytes;
using test::TempFolder;
using test::WriteFileBytes;

constexpr uint32_t kReadWrite = AccessRead | AccessWrite;
// Leaves out ShareDelete; the tests that rename or remove an open file add it.
constexpr uint32_t kShareAll = ShareRead | ShareWrite;

// A short write counts as failure too, since the returned count must equal the whole length.
bool WriteText(File& file, const std::string& text) {
  return file.Write(text.data(), static_cast<uint32_t>(text.size())) == static_cast<int64_t>(text.size());
}

// Reads from the start whatever the position was, and leaves the position at the end of what was
// read. The marker text makes a failed seek visible in the comparison.
std::string ReadAll(File& file) {
  std::string text(static_cast<size_t>(file.Size()), '\0');
  if (file.Seek(0, SeekOrigin::Begin) != 0) return "<seek failed>";
  int64_t n = file.Read(text.data(), static_cast<uint32_t>(text.size()));
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

class FileTest : public testing::Test {
 protected:
  // The fixture is built anew for each test, so tests do not meet one another's files.
  TempFolder folder_;
};

TEST_F(FileTest, DispositionsOnMissingAndExistingFiles) {
  struct Case {
    Disposition disposition;
    bool exists;
    bool opens;
    std::string content;  // afterwards, when the file is there
  } cases[] = {
      {Disposition::CreateNew, false, true, ""},
      {Disposition::CreateNew, true, false, "old"},
      {Disposition::CreateAlways, false, true, ""},
      {Disposition::CreateAlways, true, true, ""},
      {Disposition::OpenExisting, false, false, ""},
      {Disposition::OpenExisting, true, true, "old"},
      {Disposition::OpenAlways, false, true, ""},
      {Disposition::OpenAlways, true, true, "old"},
      {Disposition::TruncateExisting, false, false, ""},
      {Disposition::TruncateExisting, true, true, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << static_cast<int>(c.disposition) << ", exists " << c.exists);
    // A fresh name per case keeps a file made by one disposition from counting as existing in the
    // next.
    std::string path = folder_.File(std::to_string(n++) + ".txt");
    if (c.exists) WriteFileBytes(path, "old");
    File file;
    EXPECT_EQ(file.Open(path, c.disposition, kReadWrite, ShareRead), c.opens);
    EXPECT_EQ(file.IsOpen(), c.opens);
    if (!c.opens) {
      EXPECT_NE(LastErrorCode(), 0u);
    }
    // Closed before the content is read by path, so the open handle cannot stand in the reader's
    // way. The call is made after a refused open as well.
    file.Close();
    // The file is there if it was before or if the open made it; a refused open neither creates
    // nor removes.
    EXPECT_EQ(FileExists(path), c.exists || c.opens);
    if (FileExists(path)) {
      EXPECT_EQ(ReadFileBytes(path), c.content);
    }
  }
}

TEST_F(FileTest, ReadWriteSeekAndResize) {
  File file;
  ASSERT_TRUE(file.Open(folder_.File("data.bin"), Disposition::CreateAlways, kReadWrite, ShareRead));
  // The length is given because the text holds a NUL: 5 + 1 + 5 = 11.
  ASSERT_TRUE(WriteText(file, std::string("hello\0world", 11)));
  EXPECT_EQ(file.Size(), 11);
  // Five before the end of 11 bytes is 6, where "world" begins.
  EXPECT_EQ(file.Seek(-5, SeekOrigin::End), 6);
  char buffer[16] = {};
  // Asking for more than remains gives a short count, not an error; zero then marks the end.
  EXPECT_EQ(file.Read(buffer, 16), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(file.Read(buffer, 16), 0);  // at the end
  EXPECT_EQ(file.Seek(-1, SeekOrigin::Current), 10);

  // The end moves, the position does not.
  EXPECT_TRUE(file.SetSize(5));
  EXPECT_EQ(file.Size(), 5);
  EXPECT_EQ(file.Seek(0, SeekOrigin::Current), 10);
  EXPECT_TRUE(file.SetSize(8));
  // Growing from 5 to 8 fills with zeros. The bytes cut off before, a NUL and "wo", must not come
  // back.
  EXPECT_EQ(ReadAll(file), std::string("hello\0\0\0", 8));

  // A position before the start is refused with -1, the same sign of failure as on a closed file.
  EXPECT_EQ(file.Seek(-1, SeekOrigin::Begin), -1);
  EXPECT_NE(LastErrorCode(), 0u);
  EXPECT_FALSE(file.SetSize(-1));
}

TEST_F(FileTest, AppendingWritesLandAtTheEndWhateverThePosition) {
  std::string path = folder_.File("log.txt");
  WriteFileBytes(path, "start;");
  // Two writers on one file, as two modules of one process share a log.
  File first, second;
  ASSERT_TRUE(first.Open(path, Disposition::OpenAlways, AccessRead | AccessAppend, kShareAll));
  ASSERT_TRUE(second.Open(path, Disposition::OpenAlways, AccessRead | AccessAppend, kShareAll));
  EXPECT_TRUE(WriteText(first, "one;"));
  // Moves the first writer off the end on purpose. Without append access its next write of six
  // bytes would replace "start;".
  first.Seek(0, SeekOrigin::Begin);
  EXPECT_TRUE(WriteText(second, "two;"));
  EXPECT_TRUE(WriteText(first, "three;"));
  // 6 + 4 + 4 + 6 bytes.
  EXPECT_EQ(first.Size(), 20);
  EXPECT_EQ(ReadAll(second), "start;one;two;three;");
  EXPECT_EQ(ReadFileBytes(path), "start;one;two;three;");
}

TEST_F(FileTest, ShareModesDecideWhetherASecondWriterMayOpen) {
  if (!kIsWindows) GTEST_SKIP() << "the posix build has no share modes";
  // Two conditions decide each case: the first open's share must admit the second's access, and
  // the second's share must admit the reading and writing the first already does.
  struct Case {
    uint32_t firstShare;
    uint32_t secondAccess;
    uint32_t secondShare;
    bool opens;
  } cases[] = {
      {ShareRead, kReadWrite, kShareAll, false},       // a writer where only readers are let in
      {ShareRead, AccessRead, kShareAll, true},        // a reader is welcome
      {ShareRead, AccessRead, ShareRead, false},       // the reader itself refuses the writer already there
      {kShareAll, kReadWrite, kShareAll, true},
      {kShareAll, AccessRead | AccessAppend, kShareAll, true},
      {0, AccessRead, kShareAll, false},
  };
  std::string path = folder_.File("shared.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "share " << c.firstShare << ", then access " << c.secondAccess << " share "
                                    << c.secondShare);
    File first, second;
    ASSERT_TRUE(first.Open(path, Disposition::OpenAlways, kReadWrite, c.firstShare));
    EXPECT_EQ(second.Open(path, Disposition::OpenAlways, c.secondAccess, c.secondShare), c.opens);
    if (!c.opens) {
      // Read straight after the refused open, before another call can change the code.
      EXPECT_EQ(LastErrorCode(), 32u);  // ERROR_SHARING_VIOLATION
    }
  }
}

// Two opens of one file, as two logs on one file have, in this process or in two.
TEST_F(FileTest, TheWritersLockBelongsToOneOpenFileAndWaitsOnlySoLong) {
  std::string path = folder_.File("locked.log");
  File first, second;
  ASSERT_TRUE(first.Open(path, Disposition::OpenAlways, AccessRead | AccessAppend, kShareAll | ShareDelete));
  ASSERT_TRUE(second.Open(path, Disposition::OpenAlways, AccessRead | AccessAppend, kShareAll | ShareDelete));
  // A wait of 0 means one try without waiting. The two File objects count as separate holders
  // although they belong to one thread.
  ASSERT_TRUE(first.Lock(0));
  EXPECT_FALSE(second.Lock(0));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(second.Lock(100));
  auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the wait is used up before giving up; the upper one is wide for a
  // slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::seconds(3));

  // The lock keeps out writers that ask for it, not reads or appends.
  EXPECT_TRUE(WriteText(second, "two;"));
  EXPECT_TRUE(WriteText(first, "one;"));
  EXPECT_EQ(ReadAll(second), "two;one;");

  // Another thread waiting gets it as soon as it is given back.
  bool had = false;
  // had is written by the waiter and read after join, so the two threads do not touch it at once.
  std::thread waiter([&] { had = second.Lock(2000); });
  // Gives the waiter time to reach the lock and find it held. If it comes later, it finds the lock
  // free and the test still passes.
  test::SleepMs(50);
  first.Unlock();
  waiter.join();
  EXPECT_TRUE(had);
  // The lock now belongs to second, taken for it by the waiter thread.
  EXPECT_FALSE(first.Lock(0));
  second.Close();  // closing gives it back too
  EXPECT_TRUE(first.Lock(0));
  first.Unlock();

  File closed;
  EXPECT_FALSE(closed.Lock(0));
  // Unlocking a file that was not opened has no effect to check; the call just has to return.
  closed.Unlock();
}

TEST_F(FileTest, IsAtFollowsTheNameNotTheFile) {
  std::string a = folder_.File("a.log"), b = folder_.File("b.log"), moved = folder_.File("moved.log");
  WriteFileBytes(b, "B");
  File file;
  // ShareDelete is what Windows asks for before it lets an open file be renamed.
  ASSERT_TRUE(file.Open(a, Disposition::OpenAlways, AccessRead | AccessAppend, kShareAll | ShareDelete));
  EXPECT_TRUE(file.IsAt(a));
  EXPECT_FALSE(file.IsAt(b));
  EXPECT_FALSE(file.IsAt(folder_.File("none.log")));

  ASSERT_TRUE(RenameFile(a, moved));  // moved aside while open, as a rotation does
  EXPECT_FALSE(file.IsAt(a));
  EXPECT_TRUE(file.IsAt(moved));
  WriteFileBytes(a, "a new file under the old name");
  // The name exists again but leads to another file, so checking that the path exists would not be
  // enough.
  EXPECT_FALSE(file.IsAt(a));
  EXPECT_TRUE(WriteText(file, "still here"));
  // The write follows the open file to its new name. The file was created empty, so this is its
  // whole content.
  EXPECT_EQ(ReadFileBytes(moved), "still here");

  File closed;
  EXPECT_FALSE(closed.IsAt(b));
}

TEST_F(FileTest, RemoveFileNowFreesTheNameOfAFileStillOpen) {
  std::string old = folder_.File("old.log"), current = folder_.File("current.log");
  WriteFileBytes(old, "old;");
  WriteFileBytes(current, "current;");
  File holder;  // a writer that has not noticed yet
  ASSERT_TRUE(holder.Open(old, Disposition::OpenExisting, AccessRead | AccessAppend, kShareAll | ShareDelete));

  // On Windows an ordinary delete can keep the name taken until the last handle closes; here the
  // rename below needs it free while holder is still open.
  EXPECT_TRUE(RemoveFileNow(old));
  EXPECT_FALSE(FileExists(old));
  ASSERT_TRUE(RenameFile(current, old));  // the name is free at once
  EXPECT_EQ(ReadFileBytes(old), "current;");
  EXPECT_TRUE(WriteText(holder, "late;"));
  // The removed file lives on for its holder, who can still append and read, while the name
  // already belongs to the other file.
  EXPECT_EQ(ReadAll(holder), "old;late;");
  EXPECT_FALSE(holder.IsAt(old));
  EXPECT_EQ(ReadFileBytes(old), "current;");

  EXPECT_FALSE(RemoveFileNow(folder_.File("missing.log")));
  EXPECT_NE(LastErrorCode(), 0u);
}

TEST_F(FileTest, FailuresKeepTheirCodeAndMessagePerThread) {
  File file;
  EXPECT_FALSE(file.Open(folder_.File("missing\\sub\\x.txt"), Disposition::OpenExisting, AccessRead, ShareRead));
  // Saved at once, since the code is compared again after another thread's failure.
  uint32_t missing = LastErrorCode();
  EXPECT_NE(missing, 0u);
  std::string message = SystemErrorMessage(missing);
  EXPECT_FALSE(message.empty());
  // The last character that is no blank or line break must be the last of all, so the message
  // comes trimmed of the system's line ending.
  EXPECT_EQ(message.find_last_not_of("\r\n "), message.size() - 1) << message;

  // Another thread's failure is its own.
  uint32_t other = 0;
  std::thread([&] {
    WriteFileBytes(folder_.File("there.txt"), "x");
    File f;
    // CreateNew on an existing file fails for another reason than the missing folder above, so
    // mixed-up threads would show as equal codes.
    f.Open(folder_.File("there.txt"), Disposition::CreateNew, kReadWrite, ShareRead);
    other = LastErrorCode();
  }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, missing);
  EXPECT_EQ(LastErrorCode(), missing);
}

TEST_F(FileTest, AClosedFileRefusesEveryOperation) {
  File file;
  char buffer[4] = {};
  EXPECT_FALSE(file.IsOpen());
  // -1 and not 0, because 0 is what a read at the end of an open file returns.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), -1);
  EXPECT_EQ(file.Write("abc", 3), -1);
  EXPECT_EQ(file.Seek(0, SeekOrigin::End), -1);
  EXPECT_EQ(file.Size(), -1);
  EXPECT_FALSE(file.SetSize(0));
  file.Close();  // twice is harmless

  // A move leaves the source closed and the target working.
  ASSERT_TRUE(file.Open(folder_.File("m.txt"), Disposition::CreateAlways, kReadWrite, ShareRead));
  File moved(std::move(file));
  // Reading the moved-from object is intended: it must report itself closed, so that one owner is
  // left for the handle.
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(WriteText(moved, "ok"));
  File assigned;
  assigned = std::move(moved);
  EXPECT_FALSE(moved.IsOpen());
  EXPECT_EQ(assigned.Size(), 2);
}

TEST_F(FileTest, FoldersAreMadeOnceAndNestedWithEitherSeparator) {
  std::string dir = folder_.File("one");
  EXPECT_TRUE(MakeDirectory(dir));
  // MakeDirectory reports a folder that is already there as a failure, whereas ForceDirectories
  // below takes it as done.
  EXPECT_FALSE(MakeDirectory(dir));
  EXPECT_TRUE(DirectoryExists(dir));
  EXPECT_FALSE(FileExists(dir));

  // Both separators and a trailing one, in a single path three levels deep.
  std::string nested = folder_.File("a\\b/c\\");
  EXPECT_TRUE(ForceDirectories(nested));
  EXPECT_TRUE(DirectoryExists(folder_.File("a/b/c")));
  EXPECT_TRUE(ForceDirectories(nested));  // already there

  std::string file = folder_.File("plain.txt");
  WriteFileBytes(file, "x");
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(DirectoryExists(file));
  // A plain file in the middle of the path cannot become a folder.
  EXPECT_FALSE(ForceDirectories(file + "\\below"));
  EXPECT_FALSE(ForceDirectories(""));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(DirectoryExists(""));
}

TEST_F(FileTest, RemoveAndRenameNeverReplaceAnExistingFile) {
  std::string a = folder_.File("a.log"), b = folder_.File("b.log"), c = folder_.File("c.log");
  WriteFileBytes(a, "A");
  WriteFileBytes(b, "B");
  // The posix rename call would replace the target silently, so the refusal has to come from the
  // layer; both contents are read to show nothing moved.
  EXPECT_FALSE(RenameFile(a, b));
  EXPECT_NE(LastErrorCode(), 0u);
  EXPECT_EQ(ReadFileBytes(a), "A");
  EXPECT_EQ(ReadFileBytes(b), "B");

  EXPECT_TRUE(RenameFile(a, c));
  EXPECT_FALSE(FileExists(a));
  EXPECT_EQ(ReadFileBytes(c), "A");
  EXPECT_FALSE(RenameFile(a, folder_.File("d.log")));  // the source is gone

  EXPECT_TRUE(RemoveFile(c));
  EXPECT_FALSE(FileExists(c));
  EXPECT_FALSE(RemoveFile(c));
  EXPECT_NE(LastErrorCode(), 0u);
}

TEST_F(FileTest, CyrillicNamesReachTheSystemAsWindows1251) {
  // "Весы\Журнал.txt" in 1251: the layer must not read it in the system's own ANSI page.
  std::string dir = folder_.File(Utf8ToCp1251("Весы"));
  // The folder's path ends with a separator, so its last character is the native one.
  const char separator = folder_.Path().back();  // the test helpers read native paths only
  std::string path = dir + separator + Utf8ToCp1251("Журнал.txt");
  ASSERT_TRUE(ForceDirectories(dir));
  File file;
  ASSERT_TRUE(file.Open(path, Disposition::CreateNew, kReadWrite, ShareRead));
  // Three bytes of 1251 text: names are converted on the way to the system, content is stored as
  // given.
  EXPECT_TRUE(WriteText(file, "\xC2\xE5\xF1"));
  file.Close();
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(ReadFileBytes(path), "\xC2\xE5\xF1");
  EXPECT_TRUE(RenameFile(path, dir + "/" + Utf8ToCp1251("Старый.txt")));
  EXPECT_TRUE(FileExists(dir + "/" + Utf8ToCp1251("Старый.txt")));
}

}  // namespace
}  // namespace vnkm::platform
