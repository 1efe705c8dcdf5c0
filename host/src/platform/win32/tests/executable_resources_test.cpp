// The resources of the built lumvane.exe, read back through the system's own
// version and resource functions.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/tests/process.h"

namespace lumvane {
namespace {

// One string of the version resource and the text it is expected to hold.
struct StringValue {
  const wchar_t* name;
  const wchar_t* value;
};

class VersionString : public ::testing::TestWithParam<StringValue> {};

// Reads the built executable's version block, then queries one value by name from a fixed string
// table.
TEST_P(VersionString, IsInTheNeutralUnicodeStringTable) {
  const std::wstring exe = testing::windows_path(LUMVANE_EXE);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
  ASSERT_GT(size, 0u) << "no version information in " << LUMVANE_EXE;
  std::vector<unsigned char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, data.data()));

  const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + GetParam().name;
  wchar_t* value = nullptr;
  UINT length = 0;
  // The query fails when that table or the named value is absent.
  ASSERT_TRUE(VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
  EXPECT_EQ(std::wstring(value), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Strings, VersionString,
                         ::testing::Values(StringValue{L"CompanyName", L"tolvari"},
                                           StringValue{L"FileDescription", L"Lumvane"},
                                           StringValue{L"ProductName", L"Lumvane"},
                                           StringValue{L"FileVersion", L"1.8.0"},
                                           StringValue{L"ProductVersion", L"1.8.0"}),
                         [](const ::testing::TestParamInfo<StringValue>& info) {
                           // Narrows each wchar_t to char, which keeps these ASCII names intact;
                           // for example, the test is named FileVersion.
                           std::string name;
                           for (const wchar_t* c = info.param.name; *c; ++c) name.push_back(static_cast<char>(*c));
                           return name;
                         });

// Loads the executable only as data and image resources, so its resources can be read without
// running its code; it is freed when the test's scope ends.
struct Module {
  HMODULE handle = LoadLibraryExW(testing::windows_path(LUMVANE_EXE).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ~Module() {
    if (handle) FreeLibrary(handle);
  }
};

// Returns an empty string when the resource is missing or cannot be locked.
std::string resource_bytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
  HRSRC found = FindResourceW(module, name, type);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const auto* data = static_cast<const char*>(LockResource(loaded));
  return data ? std::string(data, SizeofResource(module, found)) : std::string();
}

#pragma pack(push, 2)
// With 2-byte packing the header is 6 bytes and each entry is 14, matching the group's stored
// layout.
struct IconGroupHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
struct IconGroupEntry {
  // Height uses the same convention.
  BYTE width;  // 0 stands for 256
  BYTE height;
  BYTE colors;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(ExecutableResources, IconGroup32512HoldsA256PixelImageWithAlpha) {
  Module exe;
  ASSERT_NE(exe.handle, nullptr);
  // MAKEINTRESOURCEW(14) selects the RT_GROUP_ICON type.
  const std::string group = resource_bytes(exe.handle, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
  ASSERT_GE(group.size(), sizeof(IconGroupHeader));
  const auto* header = reinterpret_cast<const IconGroupHeader*>(group.data());
  ASSERT_EQ(header->type, 1);
  // The group must hold exactly the header and its entries; for example, 3 images give 6 + 3 * 14
  // = 48 bytes.
  ASSERT_EQ(group.size(), sizeof(IconGroupHeader) + header->count * sizeof(IconGroupEntry));
  const auto* entries = reinterpret_cast<const IconGroupEntry*>(group.data() + sizeof(IconGroupHeader));
  bool large = false;
  for (WORD i = 0; i < header->count; ++i) {
    // Width and height of 0 both stand for 256 pixels.
    if (entries[i].width == 0 && entries[i].height == 0) {
      large = true;
      EXPECT_EQ(entries[i].bit_count, 32) << "the 256-pixel image keeps its alpha channel";
    }
  }
  EXPECT_TRUE(large);
  // The system loads it as the icon of the executable.
  HICON icon = static_cast<HICON>(LoadImageW(exe.handle, MAKEINTRESOURCEW(32512), IMAGE_ICON, 256, 256, 0));
  EXPECT_NE(icon, nullptr);
  if (icon) DestroyIcon(icon);
}

TEST(ExecutableResources, ManifestAsksForCommonControls6) {
  Module exe;
  ASSERT_NE(exe.handle, nullptr);
  // MAKEINTRESOURCEW(24) selects the RT_MANIFEST type; the test searches the manifest's raw bytes
  // for the common-controls dependency.
  const std::string manifest = resource_bytes(exe.handle, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
      << manifest;
}

}  // namespace
}  // namespace lumvane
