// The Win32 file reader on the cases Windows' sharing rules decide.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "file_reader.h"
#include "platform/win32/text.h"

namespace lumvane {
namespace {

// Each test process gets its own folder under the temp directory, named with the process id. Every
// path handed out by open_writer is listed in created_, so TearDown can delete it before removing
// the folder.
class FileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, base), 0u);
    folder_ = std::wstring(base) + L"lumvane-reader-" + std::to_wstring(GetCurrentProcessId());
    // A folder that already exists is accepted, for example one left by an earlier run that had
    // the same process id.
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  }
  void TearDown() override {
    // Files go first because RemoveDirectoryW only removes an empty folder; failed deletions are
    // ignored here.
    for (const auto& file : created_) DeleteFileW(file.c_str());
    RemoveDirectoryW(folder_.c_str());
  }

  // A file holding `content`, left open by a writer that lets others read,
  // write and delete (as editors and loggers do).
  HANDLE open_writer(const std::wstring& name, const std::string& content) {
    const std::wstring path = folder_ + L"\\" + name;
    // The path is recorded before CreateFileW, so TearDown deletes it even when the open or the
    // write fails.
    created_.push_back(path);
    // CREATE_ALWAYS empties any earlier file. Whether the reader's later open succeeds depends on
    // both share modes: the reader must allow this handle's write access, and this share mode must
    // allow the reader's access.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // The byte count is not checked here; a short write shows up later in the size and content
    // assertions.
    WriteFile(writer, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    return writer;
  }
  std::string utf8_path(const std::wstring& name) const { return win32::narrow(folder_ + L"\\" + name); }

  std::wstring folder_;
  std::vector<std::wstring> created_;
};

// What the opened handle reads, as the web view's stream of it would.
std::string read_all(OpenedFile file) {
  // release() gives up ownership, so this function owns the handle and must close it itself.
  HANDLE handle = reinterpret_cast<HANDLE>(file.release());
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(handle);
  return bytes;
}

// The open happens while the writer still holds its handle, which is the case under test. The
// expected size 11 is the length of "first line\n".
TEST_F(FileReaderTest, OpensAFileAnotherProgramHoldsOpenForWriting) {
  HANDLE writer = open_writer(L"log.txt", "first line\n");
  auto opened = open_regular_file(utf8_path(L"log.txt"));
  CloseHandle(writer);
  ASSERT_TRUE(std::holds_alternative<OpenedFile>(opened));
  EXPECT_EQ(std::get<OpenedFile>(opened).size(), 11u);
  EXPECT_EQ(read_all(std::move(std::get<OpenedFile>(opened))), "first line\n");
}

TEST_F(FileReaderTest, NamesBeyondAsciiReachTheRightFile) {
  // Holds a two-byte UTF-8 letter, CJK characters and an emoji that needs a UTF-16 surrogate pair.
  // utf8_path narrows the name to UTF-8, so the open only finds the file if the name returns to
  // exactly these UTF-16 units.
  const std::wstring name = L"na\u00efve \u65e5\u672c \U0001F600.txt";
  CloseHandle(open_writer(name, "content"));
  auto opened = open_regular_file(utf8_path(name));
  ASSERT_TRUE(std::holds_alternative<OpenedFile>(opened));
  EXPECT_EQ(read_all(std::move(std::get<OpenedFile>(opened))), "content");
}

TEST_F(FileReaderTest, FoldersMissingFilesAndEmbeddedNulCannotBeRead) {
  CloseHandle(open_writer(L"a", "x"));
  // Four paths: the folder itself, a file that does not exist, the empty string, and the existing
  // file "a" followed by a NUL and "b". std::string("\0b", 2) keeps the NUL, where a plain literal
  // would stop at it, so the reader must not cut the path at the NUL and open "a".
  const std::string cases[] = {win32::narrow(folder_), utf8_path(L"missing.txt"), "",
                               utf8_path(L"a") + std::string("\0b", 2)};
  for (const auto& path : cases) {
    const auto opened = open_regular_file(path);
    ASSERT_TRUE(std::holds_alternative<OpenFailure>(opened)) << path;
    EXPECT_EQ(std::get<OpenFailure>(opened), OpenFailure::unreadable) << path;
  }
}

TEST_F(FileReaderTest, PipesAndDevicesAreNoRegularFiles) {
  // A pipe with a waiting server: opening it succeeds, reading would block.
  HANDLE server = CreateNamedPipeW(L"\\\\.\\pipe\\lumvane-reader-test", PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0,
                                   0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // Both open as handles but are not disk files, so the expected failure is not_regular rather
  // than unreadable; "NUL" is the null device.
  for (const char* path : {"\\\\.\\pipe\\lumvane-reader-test", "NUL"}) {
    const auto opened = open_regular_file(path);
    ASSERT_TRUE(std::holds_alternative<OpenFailure>(opened)) << path;
    EXPECT_EQ(std::get<OpenFailure>(opened), OpenFailure::not_regular) << path;
  }
  CloseHandle(server);
}

}  // namespace
}  // namespace lumvane
