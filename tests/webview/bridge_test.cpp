/*
 * Tests the webview bridge, which parses RPC requests sent by a page, calls bound C++ functions
 * with arguments decoded from JSON, and turns each result into a script that settles
 * window._rpc[id]. MakeBinding wraps a typed function so that Bridge::Call can decode the params
 * array into its parameters. HandleMessage parses, calls and returns the resolve or reject script;
 * Handle and HandleReply deliver replies through a callback instead. MakeAsyncBinding lets a
 * function answer later from another thread. The record Point joins both decoding and encoding
 * through its Decode and ToJSON overloads.
 */
#include "webview/bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "base/quote.h"

namespace tavlo::webview {
namespace {

struct Point {
  int64_t x = 0;
  int64_t y = 0;
  std::string label;
};

// Decodes fields by name into p. The Move cases show that keys match in any letter case, later
// keys win, unknown keys are ignored and null leaves the defaults.
Error Decode(const json::Value& v, Point& p) {
  return json::DecodeRecord(v, "test.Point", {json::F("x", p.x), json::F("y", p.y), json::F("label", p.label)});
}

// The expected JSON texts below list the fields in x, y, label order.
json::Value ToJSON(const Point& p) {
  return json::Value{{"x", p.x}, {"y", p.y}, {"label", p.label}};
}

// Every request gets ID 7. json::Value::array() gives a request with no arguments.
RPCMessage request(std::string method, json::Value params) {
  RPCMessage m;
  m.ID = 7;
  m.Method = std::move(method);
  for (auto& p : params) m.Params.push_back(p);
  return m;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each binding covers one decoding or result rule: signed and unsigned integers, a bool stored
    // in a member, strings, a record, a bare Error, an optional record, a double that cannot be
    // encoded, and a Result holding an Error.
    bridge.Bind("Add", MakeBinding([](int64_t a, int64_t b) { return a + b; }));
    bridge.Bind("Count", MakeBinding([](uint64_t n) { return n; }));
    bridge.Bind("Flag", MakeBinding([this](bool on) { flag = on; }));
    bridge.Bind("Echo", MakeBinding([](std::string s) { return s; }));
    bridge.Bind("Move", MakeBinding([](Point p) {
                  p.x += 1;
                  return p;
                }));
    bridge.Bind("Fail", MakeBinding([](std::string why) -> Error {
                  if (why.empty()) return {};
                  return Error(why);
                }));
    bridge.Bind("Maybe", MakeBinding([](bool present) -> Result<std::optional<Point>> {
                  if (!present) return std::optional<Point>();
                  return std::optional<Point>(Point{1, 2, "p"});
                }));
    // Infinity has no JSON form, so encoding this result fails.
    bridge.Bind("Broken", MakeBinding([]() -> Result<double> { return std::numeric_limits<double>::infinity(); }));
    bridge.Bind("ErrorWins", MakeBinding([]() -> Result<std::string> { return Error("disk full"); }));
  }

  Bridge bridge;
  // Starts as true, so a null argument that stores false is visible.
  bool flag = true;
};

TEST_F(BridgeTest, RequestKeysMatchIgnoringCaseAndTheLastOneWins) {
  // Keys match in any letter case. Of the two method keys, the later one, METHOD, wins.
  auto m = ParseRPCMessage(R"({"ID": 3, "method": "Add", "METHOD": "Echo", "Params": [1, 2]})");
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->ID, 3);
  EXPECT_EQ(m->Method, "Echo");
  EXPECT_EQ(m->Params.size(), 2u);
}

TEST_F(BridgeTest, RequestWithoutParamsHasNoArguments) {
  auto m = ParseRPCMessage(R"({"id": 1, "method": "GetVersion"})");
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->Params.empty());
}

TEST_F(BridgeTest, MalformedRequestsAreRejected) {
  // A string id, a fractional id, a numeric method, a top-level array and empty text all fail to
  // parse, and HandleMessage then returns no script at all.
  for (const char* text : {"not json", R"({"id": "1", "method": "Add"})", R"({"id": 1.5, "method": "Add"})",
                           R"({"id": 1, "method": 5})", "[1,2]", ""}) {
    EXPECT_FALSE(ParseRPCMessage(text).ok()) << text;
    EXPECT_FALSE(bridge.HandleMessage(text).has_value()) << text;
  }
}

TEST_F(BridgeTest, ArgumentDecodingRules) {
  struct Case {
    const char* method;
    json::Value params;
    const char* want;  // JSON result, or "!" + error prefix
  };
  // A want starting with ! names an error prefix. Null keeps the parameter's zero value, a wrong
  // count fails before any call, -1 is refused for an unsigned parameter while the largest uint64
  // passes, and an unknown method yields null, not an error.
  const Case cases[] = {
      {"Add", {2, 3}, "5"},
      {"Add", {nullptr, 3}, "3"},  // null keeps zero
      {"Add", {2.5, 1}, "!json: cannot unmarshal number"},
      {"Add", {"2", 1}, "!json: cannot unmarshal string"},
      {"Add", {1}, "!function arguments mismatch"},
      {"Add", {1, 2, 3}, "!function arguments mismatch"},
      {"Count", {-1}, "!json: cannot unmarshal number"},
      {"Count", {18446744073709551615ull}, "18446744073709551615"},
      {"Move", {{{"X", 4}, {"y", 5}, {"Label", "a"}, {"extra", true}}}, R"({"x":5,"y":5,"label":"a"})"},
      {"Move", {{{"x", 4}, {"X", 9}}}, R"({"x":10,"y":0,"label":""})"},
      {"Move", {nullptr}, R"({"x":1,"y":0,"label":""})"},
      {"Move", {{{"x", "no"}}}, "!json: cannot unmarshal string"},
      {"Fail", {""}, "null"},
      {"Fail", {"boom"}, "!boom"},
      {"Maybe", {false}, "null"},
      {"Maybe", {true}, R"({"x":1,"y":2,"label":"p"})"},
      {"ErrorWins", json::Value::array(), "!disk full"},
      {"Unknown", {1, 2, 3}, "null"},
  };
  for (const auto& c : cases) {
    auto result = bridge.Call(request(c.method, c.params));
    const std::string want = c.want;
    if (want.starts_with("!")) {
      ASSERT_FALSE(result.ok()) << c.method << " " << c.params.dump();
      EXPECT_TRUE(result.error().message().starts_with(want.substr(1)))
          << c.method << " " << c.params.dump() << ": " << result.error().message();
    } else {
      ASSERT_TRUE(result.ok()) << c.method << " " << c.params.dump() << ": " << result.error().message();
      // Successful results are compared as marshalled JSON text.
      EXPECT_EQ(json::Marshal(*result).value(), want) << c.method << " " << c.params.dump();
    }
  }
}

TEST_F(BridgeTest, NullBooleanStoresFalse) {
  ASSERT_TRUE(bridge.Call(request("Flag", {nullptr})).ok());
  EXPECT_FALSE(flag);
}

TEST_F(BridgeTest, ReplyScripts) {
  // Each reply resolves or rejects window._rpc[id] and then clears that slot. Error messages are
  // JSON-quoted, with < and > escaped.
  EXPECT_EQ(*bridge.HandleMessage(R"({"id":1,"method":"Add","params":[1,2]})"),
            "window._rpc[1].resolve(3); window._rpc[1] = undefined");
  EXPECT_EQ(*bridge.HandleMessage(R"({"id":2,"method":"Add","params":[1]})"),
            "window._rpc[2].reject(\"function arguments mismatch\"); window._rpc[2] = undefined");
  EXPECT_EQ(*bridge.HandleMessage(R"({"id":3,"method":"Fail","params":["a \"quoted\" </script>"]})"),
            R"(window._rpc[3].reject("a \"quoted\" \u003c/script\u003e"); window._rpc[3] = undefined)");
  EXPECT_EQ(*bridge.HandleMessage(R"({"id":4,"method":"Nope","params":[]})"),
            "window._rpc[4].resolve(null); window._rpc[4] = undefined");
}

TEST_F(BridgeTest, ResultStringsAreScriptSafe) {
  const std::string text = "a\u2028b\u2029c<&>\xff";
  auto reply = bridge.HandleMessage(json::Value{{"id", 5}, {"method", "Echo"}, {"params", {text}}}.dump(
      -1, ' ', false, json::Value::error_handler_t::replace));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply,
            "window._rpc[5].resolve(\"a\\u2028b\\u2029c\\u003c\\u0026\\u003e\xef\xbf\xbd\"); "
            "window._rpc[5] = undefined");
}

TEST_F(BridgeTest, UnencodableResultRejectsWithEncoderMessage) {
  // Only the prefix is checked, because the message comes from the encoder.
  auto reply = bridge.HandleMessage(R"({"id":6,"method":"Broken","params":[]})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->starts_with("window._rpc[6].reject(\"")) << *reply;
}

TEST_F(BridgeTest, LaterBindReplacesEarlier) {
  // Binding a name again replaces the earlier function.
  bridge.Bind("Echo", MakeBinding([](std::string s) { return s + "!"; }));
  EXPECT_EQ(bridge.Call(request("Echo", {"x"}))->get<std::string>(), "x!");
}

TEST(StubScript, QuotesTheNameAndSendsEveryArgument) {
  // The name is embedded as a JSON string with </script> escaped. The stub creates window._rpc on
  // first use and sends id, method and params through window.external.invoke.
  const std::string stub = StubScript("Get</script>");
  EXPECT_NE(stub.find(R"(var name = "Get\u003c/script\u003e";)"), std::string::npos) << stub;
  EXPECT_NE(stub.find("window._rpc || {nextSeq: 1}"), std::string::npos);
  EXPECT_NE(stub.find("window.external.invoke(JSON.stringify({id: seq, method: name, params:"), std::string::npos);
}

}  // namespace
}  // namespace tavlo::webview

namespace tavlo::webview {
namespace {

TEST(EncodeResult, MatchesTheSharedEncoderOnArbitraryBytes) {
  // The fixed seed makes all 2000 rounds repeat the same strings. The alphabet mixes ASCII,
  // characters that need escapes, multi-byte characters, line separators, and invalid or cut-off
  // UTF-8. Each string is used both in a key and in a list.
  std::mt19937 rng(42);
  const std::string alphabet[] = {"a",
                                  "Z",
                                  " ",
                                  "\"",
                                  "\\",
                                  "<",
                                  ">",
                                  "&",
                                  "\n",
                                  "\x01",
                                  "\x7f",
                                  "\xc3\xa9",
                                  "\xe2\x80\xa8",
                                  "\xe2\x80\xa9",
                                  "\xf0\x9f\x98\x80",
                                  "\xff",
                                  "\xc3",
                                  "\xe2\x80",
                                  "\xed\xa0\x80",
                                  "\xc0\xaf"};
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    // Up to 23 pieces per string.
    const int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) s += alphabet[rng() % std::size(alphabet)];
    const json::Value v = {{"k" + s, s}, {"list", {s, 1, 2.5, nullptr, true}}};
    EXPECT_EQ(EncodeResult(v).value(), json::Marshal(v).value()) << Quote(s);
  }
}

TEST(EncodeResult, FailsLikeTheSharedEncoder) {
  // NaN cannot be encoded, and both encoders must fail with the same error.
  const json::Value v = {{"x", std::nan("")}};
  auto fast = EncodeResult(v);
  auto shared = json::Marshal(v);
  ASSERT_FALSE(fast.ok());
  EXPECT_EQ(fast.error(), shared.error());
}

TEST(AsyncBinding, AnswersFromAnotherThreadOnceTheWorkIsDone) {
  Bridge bridge;
  std::vector<std::jthread> workers;
  // Each call starts a thread kept in workers, and the thread answers through reply.
  bridge.Bind("Later", MakeAsyncBinding([&workers](std::string text, Reply reply) {
                workers.emplace_back([text, reply = std::move(reply)] {
                  if (text == "fail") return reply(Error("it failed"));
                  reply(json::Value(text + "!"));
                });
              }));
  std::mutex mu;
  std::vector<std::string> sent;
  // Replies may come from worker threads, so send takes the mutex.
  auto send = [&](std::string script) {
    std::lock_guard lock(mu);
    sent.push_back(std::move(script));
  };
  bridge.Handle(R"({"id":1,"method":"Later","params":["ok"]})", send);
  bridge.Handle(R"({"id":2,"method":"Later","params":["fail"]})", send);
  // Wrong arguments are refused at once, without starting anything.
  bridge.Handle(R"({"id":3,"method":"Later","params":[5]})", send);
  bridge.Handle(R"({"id":4,"method":"Later","params":[]})", send);
  // Clearing the jthreads joins them, so every answer has been sent before sent is read.
  workers.clear();
  // Replies arrive in any order. Sorting the texts puts them in id order, 1 to 4.
  std::sort(sent.begin(), sent.end());
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], R"(window._rpc[1].resolve("ok!"); window._rpc[1] = undefined)");
  EXPECT_EQ(sent[1], R"(window._rpc[2].reject("it failed"); window._rpc[2] = undefined)");
  EXPECT_TRUE(sent[2].starts_with("window._rpc[3].reject(\"json: cannot unmarshal")) << sent[2];
  EXPECT_EQ(sent[3], R"(window._rpc[4].reject("function arguments mismatch"); window._rpc[4] = undefined)");
  // Such a method has no answer to give at once.
  EXPECT_EQ(*bridge.HandleMessage(R"({"id":5,"method":"Later","params":["x"]})"),
            R"(window._rpc[5].reject("function answers asynchronously"); window._rpc[5] = undefined)");
}

// A page that settles calls itself gets the result's JSON text, or the
// error's message as plain text (not as a JSON string), and the same
// record gives the script form.
TEST(BridgeReplies, CarryTheResultJsonOrThePlainMessage) {
  Bridge bridge;
  bridge.Bind("Echo", MakeBinding([](std::string text) -> Result<std::string> {
                if (text == "fail") return Error("it \"failed\" </script>");
                return text;
              }));
  std::vector<BridgeReply> sent;
  auto send = [&](BridgeReply reply) { sent.push_back(std::move(reply)); };
  bridge.HandleReply(R"({"id":7,"method":"Echo","params":["a\u2028b<"]})", send);
  bridge.HandleReply(R"({"id":8,"method":"Echo","params":["fail"]})", send);
  bridge.HandleReply(R"({"id":9,"method":"Nope","params":[]})", send);
  // Unparsable text gives no reply, so only three arrive.
  bridge.HandleReply("not a request", send);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].ID, 7);
  EXPECT_TRUE(sent[0].OK);
  EXPECT_EQ(sent[0].Payload, R"("a\u2028b\u003c")");
  EXPECT_EQ(sent[1].ID, 8);
  EXPECT_FALSE(sent[1].OK);
  EXPECT_EQ(sent[1].Payload, R"(it "failed" </script>)");
  EXPECT_TRUE(sent[2].OK);
  EXPECT_EQ(sent[2].Payload, "null");
  // ReplyScript quotes and escapes the plain message when it builds the reject script.
  EXPECT_EQ(ReplyScript(sent[1]), R"(window._rpc[8].reject("it \"failed\" \u003c/script\u003e"); window._rpc[8] = undefined)");
}

}  // namespace
}  // namespace tavlo::webview
