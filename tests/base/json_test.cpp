/*
 * Exercises the JSON layer from text to typed values and back: Parse turns text into a Value or an
 * error without throwing, Decode and DecodeRecord fill C++ variables from a Value, and Marshal and
 * FormatFloat write values back as text.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace tavlo::json {
namespace {

TEST(Json, IntegersAreStrict) {
  struct Case {
    std::string text;
    bool ok;
    int64_t want;
  };
  // Failing cases expect v to keep its preset 99, so a rejected value never overwrites the target;
  // null succeeds and also leaves it untouched. 9223372036854775807 is the largest int64, so one
  // more must fail rather than wrap.
  const Case cases[] = {
      {"42", true, 42},
      {"-7", true, -7},
      {"null", true, 99},
      {"1.0", false, 99},
      {"1e3", false, 99},
      {"\"5\"", false, 99},
      {"true", false, 99},
      {"9223372036854775807", true, 9223372036854775807LL},
      {"9223372036854775808", false, 99},
  };
  for (const auto& c : cases) {
    int64_t v = 99;
    Error e = Decode(*Parse(c.text), v);
    EXPECT_EQ(e.ok(), c.ok) << c.text << " " << e.message();
    EXPECT_EQ(v, c.want) << c.text;
  }
  uint64_t u = 1;
  EXPECT_FALSE(Decode(*Parse("-1"), u).ok()) << "negative into unsigned";
  EXPECT_TRUE(Decode(*Parse("18446744073709551615"), u).ok());
}

TEST(Json, ParseReportsErrorsInsteadOfThrowing) {
  // Values such as 1e400 and -1e400 are too large for a double and must come back as errors too.
  for (const char* text : {"", "{", "[1,]", "1e400", "-1e400"}) {
    EXPECT_FALSE(Parse(text).ok()) << text;
  }
}

TEST(Json, RecordKeysExactFirstThenIgnoringCase) {
  std::string name = "zero";
  int64_t size = 0;
  auto decode = [&](std::string_view text) {
    name = "zero";
    size = 0;
    // Both fields are reset before each decode, so each check sees only what that one text set.
    return DecodeRecord(*Parse(text), "Rec", {F("name", name), F("size", size)});
  };
  // NAME has no exact match, so it fills name ignoring case; the unknown key extra is not an
  // error.
  EXPECT_TRUE(decode(R"({"NAME":"upper","extra":1})").ok());
  EXPECT_EQ(name, "upper");
  EXPECT_TRUE(decode(R"({"name":"exact","SIZE":3})").ok());
  EXPECT_EQ(name, "exact");
  EXPECT_EQ(size, 3);
  // A bad field is reported, but the others still decode.
  Error e = decode(R"({"size":"x","name":"kept"})");
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(name, "kept");
  EXPECT_FALSE(decode(R"("text")").ok());
  EXPECT_TRUE(decode("null").ok());
}

TEST(Json, MarshalEscapesForScriptsAndReplacesInvalidBytes) {
  Value v = {{"s", std::string("<a&b>\xe2\x80\xa8\xe2\x80\xa9\xff\"\\\n\x01")}};
  EXPECT_EQ(*Marshal(v), R"({"s":"\u003ca\u0026b\u003e\u2028\u2029\ufffd\"\\\n\u0001"})");
  EXPECT_FALSE(Marshal(Value(std::nan(""))).ok());
  EXPECT_EQ(*Marshal(Value::array({1, -2, true, nullptr, 0.5})), "[1,-2,true,null,0.5]");
}

TEST(Json, FormatFloatShortestRoundTrip) {
  const std::pair<double, std::string> cases[] = {
      {0.5, "0.5"},    {0.1, "0.1"},   {1.0 / 3, "0.3333333333333333"}, {0, "0"}, {100, "100"},
      {1e21, "1e+21"}, {1e-7, "1e-7"}, {0.000001, "0.000001"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(FormatFloat(in), want);
}

}  // namespace
}  // namespace tavlo::json
