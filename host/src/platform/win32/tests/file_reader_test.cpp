// The Win32 file reader on the cases Windows' sharing rules decide.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "file_reader.h"
#include "platform/win32/text.h"

namespace lumvane {
namespace {

class FileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, base), 0u);
    folder_ = std::wstring(base) + L"lumvane-reader-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  }
  void TearDown() override {
    for (const auto& file : created_) DeleteFileW(file.c_str());
    RemoveDirectoryW(folder_.c_str());
  }

  // A file holding `content`, left open by a writer that lets others read,
  // write and delete (as editors and loggers do).
  HANDLE open_writer(const std::wstring& name, const std::string& content) {
    const std::wstring path = folder_ + L"\\" + name;
    created_.push_back(path);
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(writer, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    return writer;
  }
  std::string utf8_path(const std::wstring& name) const { return win32::narrow(folder_ + L"\\" + name); }

  std::wstring folder_;
  std::vector<std::wstring> created_;
};

TEST_F(FileReaderTest, ReadsAFileAnotherProgramHoldsOpenForWriting) {
  HANDLE writer = open_writer(L"log.txt", "first line\n");
  const auto bytes = read_whole_file(utf8_path(L"log.txt"));
  CloseHandle(writer);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "first line\n");
}

TEST_F(FileReaderTest, NamesBeyondAsciiReachTheRightFile) {
  const std::wstring name = L"na\u00efve \u65e5\u672c \U0001F600.txt";
  CloseHandle(open_writer(name, "content"));
  const auto bytes = read_whole_file(utf8_path(name));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "content");
}

TEST_F(FileReaderTest, FoldersMissingFilesAndEmbeddedNulReadNothing) {
  CloseHandle(open_writer(L"a", "x"));
  const std::string cases[] = {win32::narrow(folder_), utf8_path(L"missing.txt"), "",
                               utf8_path(L"a") + std::string("\0b", 2)};
  for (const auto& path : cases) EXPECT_FALSE(read_whole_file(path).has_value()) << path;
}

}  // namespace
}  // namespace lumvane
