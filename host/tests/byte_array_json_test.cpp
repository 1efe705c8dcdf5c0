/*
 * Checks that byte_array_json writes compact decimal output, against fixed strings and against
 * nlohmann::json over every byte value.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "byte_array_json.h"

namespace lumvane {
namespace {

std::string encode(std::vector<unsigned char> bytes) { return byte_array_json(bytes); }

TEST(ByteArrayJson, WritesDecimalNumbersWithoutSpaces) {
  EXPECT_EQ(encode({}), "[]");
  EXPECT_EQ(encode({'h', 'i'}), "[104,105]");
  EXPECT_EQ(encode({0, 10, 255}), "[0,10,255]");
  EXPECT_EQ(encode({9}), "[9]");
  EXPECT_EQ(encode({100, 99, 1, 0}), "[100,99,1,0]");
}

TEST(ByteArrayJson, AgreesWithTheJsonLibraryForEveryByteValue) {
  std::vector<unsigned char> bytes(256 * 3);
  // i * 7 wraps modulo 256, and because 7 is odd each run of 256 holds every byte value once; for
  // example, i = 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  std::mt19937 random(42);
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<unsigned char>(random()));
  const std::string answer = byte_array_json(bytes);
  EXPECT_EQ(answer, nlohmann::json(bytes).dump());
  EXPECT_EQ(nlohmann::json::parse(answer).get<std::vector<unsigned char>>(), bytes);
}

}  // namespace
}  // namespace lumvane
