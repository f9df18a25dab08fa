// Requests with a 10 MiB argument: decoded and answered, or refused with a
// message, never a crash or a hang.
#include <gtest/gtest.h>

#include <string>

#include "webview/bridge.h"

namespace tavlo::webview {
namespace {

constexpr size_t kBig = 10u << 20;

std::string request(const std::string& method, const std::string& rawArg) {
  return R"({"id":9,"method":")" + method + R"(","params":[)" + rawArg + "]}";
}

class LargeArgument : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge.Bind("Length", MakeBinding([](std::string s) { return int64_t(s.size()); }));
    bridge.Bind("Number", MakeBinding([](int64_t n) { return n; }));
  }
  Bridge bridge;
};

TEST_F(LargeArgument, ATenMebibyteStringIsDecodedWhole) {
  std::optional<std::string> reply = bridge.HandleMessage(request("Length", "\"" + std::string(kBig, 'a') + "\""));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, ResolveScript(9, std::to_string(kBig)));
  // Escapes everywhere: every character costs the decoder a step.
  std::string escaped = "\"";
  for (size_t i = 0; i < kBig / 6; ++i) escaped += "\\u00e9";
  escaped += "\"";
  reply = bridge.HandleMessage(request("Length", escaped));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, ResolveScript(9, std::to_string(kBig / 6 * 2)));
}

TEST_F(LargeArgument, ATenMebibyteValueOfTheWrongKindIsRefusedWithAMessage) {
  const std::string cases[] = {
      "\"" + std::string(kBig, '7') + "\"",        // a string for a number
      "[" + std::string(kBig, ' ') + "1]",          // an array for a number
      "{\"k\":\"" + std::string(kBig, 'v') + "\"}",  // an object for a number
  };
  for (const std::string& arg : cases) {
    std::optional<std::string> reply = bridge.HandleMessage(request("Number", arg));
    ASSERT_TRUE(reply.has_value()) << arg.substr(0, 20);
    EXPECT_TRUE(reply->starts_with("window._rpc[9].reject(")) << reply->substr(0, 200);
  }
}

// A number beyond the range of a double makes the message unreadable: it is
// dropped like any other unreadable message, with a line of bounded length.
TEST_F(LargeArgument, ATenMebibyteNumberIsDroppedWithAShortDiagnostic) {
  ::testing::internal::CaptureStderr();
  std::optional<std::string> reply = bridge.HandleMessage(request("Number", std::string(kBig, '7')));
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(reply.has_value());
  EXPECT_TRUE(line.starts_with("invalid RPC message: json: ")) << line.substr(0, 200);
  EXPECT_LT(line.size(), 1000u);
}

// Ten million nested arrays would overflow the stack of a recursive decoder.
TEST_F(LargeArgument, TenMebibytesOfNestingIsRefusedWithoutExhaustingTheStack) {
  const std::string deep = std::string(kBig / 2, '[') + std::string(kBig / 2, ']');
  std::optional<std::string> reply = bridge.HandleMessage(request("Length", deep));
  if (reply) {
    EXPECT_TRUE(reply->starts_with("window._rpc[9].reject(")) << reply->substr(0, 200);
  }
  // An unfinished nesting is not a request at all.
  EXPECT_FALSE(bridge.HandleMessage(request("Length", std::string(kBig, '['))).has_value());
}

}  // namespace
}  // namespace tavlo::webview
