#include "byte_array_json.h"

#include "large_buffer.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace lumvane {
namespace {

// For each byte: its decimal digits followed by a comma, padded to 4 bytes so
// that every entry can be copied as one 32-bit word, and the used length.
struct Entry {
  std::array<char, 4> text;
  std::uint8_t length;
};

constexpr std::array<Entry, 256> make_table() {
  std::array<Entry, 256> table{};
  for (int value = 0; value < 256; ++value) {
    Entry entry{{',', ',', ',', ','}, 0};
    char digits[3];
    int count = 0;
    int rest = value;
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest > 0);
    for (int i = 0; i < count; ++i) entry.text[i] = digits[count - 1 - i];
    entry.length = static_cast<std::uint8_t>(count + 1);
    table[value] = entry;
  }
  return table;
}

constexpr auto kTable = make_table();

std::size_t encoded_size(std::span<const unsigned char> bytes) {
  std::size_t size = 2;  // the brackets
  for (const unsigned char b : bytes) size += kTable[b].length;
  return size - (bytes.empty() ? 0 : 1);  // no comma after the last number
}

}  // namespace

std::string byte_array_json(std::span<const unsigned char> bytes) {
  const std::size_t size = encoded_size(bytes);
  std::string out;
  // Three bytes of slack let the last entry be written as a whole word too.
  out.reserve(size + 3);
  prefer_huge_pages(out.data(), out.capacity());
  out.resize(size + 3);
  char* cursor = out.data();
  *cursor++ = '[';
  for (const unsigned char b : bytes) {
    std::memcpy(cursor, kTable[b].text.data(), 4);
    cursor += kTable[b].length;
  }
  if (!bytes.empty()) --cursor;  // overwrite the last comma
  *cursor = ']';
  out.resize(size);
  return out;
}

}  // namespace lumvane
