// One web message from the page, as the bridge receives it. The bridge has
// methods of every parameter shape the application binds (text, integers,
// flags, numbers, raw JSON, records, lists, a method that answers later), so
// the message's arguments are decoded into each of them. Checks: a reply
// settles the request's own id exactly once, the fast result encoder writes
// exactly what json::Marshal writes, and what the parser accepted survives
// encoding and parsing again.
#include "webview/bridge.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "files/document.h"
#include "fuzz_util.h"
#include "settings/settings.h"

namespace {

using tavlo::Error;
using tavlo::Result;
namespace json = tavlo::json;
namespace webview = tavlo::webview;

const webview::Bridge& bridge() {
  static const webview::Bridge* b = [] {
    auto* b = new webview::Bridge;
    b->Bind("Echo", webview::MakeBinding([](json::Value v) { return v; }));
    b->Bind("Text", webview::MakeBinding([](std::string a, std::string b) { return a + b; }));
    b->Bind("Read", webview::MakeBinding([](uint64_t h, int64_t off, bool align) -> Result<json::Value> {
              if (off < 0) return Error("negative log offset");
              return json::Value{{"h", h}, {"off", off}, {"align", align}};
            }));
    b->Bind("Number", webview::MakeBinding([](double d, int i) { return d + i; }));
    b->Bind("Prefs", webview::MakeBinding([](tavlo::settings::Preferences p) { return tavlo::settings::ToJSON(p); }));
    b->Bind("Config", webview::MakeBinding([](tavlo::settings::Config c) { return tavlo::settings::ToJSON(c); }));
    b->Bind("File", webview::MakeBinding([](tavlo::files::MarkdownFile f) { return tavlo::files::ToJSON(f); }));
    b->Bind("List", webview::MakeBinding([](std::vector<std::string> l) { return l; }));
    b->Bind("Nothing", webview::MakeBinding([]() {}));
    b->Bind("Later", webview::MakeAsyncBinding([](std::string s, webview::Reply reply) { reply(json::Value(s)); }));
    return b;
  }();
  return *b;
}

void checkEncoding(const json::Value& v) {
  Result<std::string> marshalled = json::Marshal(v);
  Result<std::string> encoded = webview::EncodeResult(v);
  FUZZ_CHECK(marshalled.ok() == encoded.ok(), "Marshal and EncodeResult disagree on failure");
  if (!marshalled.ok()) return;
  FUZZ_CHECK(*marshalled == *encoded, "EncodeResult wrote\n%s\nMarshal wrote\n%s", encoded->c_str(),
             marshalled->c_str());
  Result<json::Value> again = json::Parse(*marshalled);
  FUZZ_CHECK(again.ok(), "own output does not parse: %s", again.error().message().c_str());
  FUZZ_CHECK(*again == v, "value changed by encoding and parsing: %s", marshalled->c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  Result<json::Value> parsed = json::Parse(text);
  if (parsed.ok()) checkEncoding(*parsed);

  Result<webview::RPCMessage> message = webview::ParseRPCMessage(text);
  if (!message.ok()) return 0;
  const std::string prefix = "window._rpc[" + std::to_string(message->ID) + "].";

  int replies = 0;
  bridge().Handle(text, [&](std::string script) {
    ++replies;
    FUZZ_CHECK(script.starts_with(prefix), "reply for another call: %.80s", script.c_str());
  });
  FUZZ_CHECK(replies == 1, "%d replies to the message", replies);

  // Each bound method with the message's own arguments, then the method the
  // message names.
  std::vector<std::string> methods = {"Echo", "Text", "Read",    "Number", "Prefs",        "Config",
                                      "File", "List", "Nothing", "Later",  message->Method};
  for (const auto& method : methods) {
    webview::RPCMessage m = *message;
    m.Method = method;
    Result<std::string> params = json::Marshal(json::Value(m.Params));
    FUZZ_CHECK(params.ok(), "params do not encode");
    Result<std::string> name = json::Marshal(json::Value(method));
    FUZZ_CHECK(name.ok(), "method name does not encode");
    const std::string body =
        "{\"id\":" + std::to_string(m.ID) + ",\"method\":" + *name + ",\"params\":" + *params + "}";

    replies = 0;
    bridge().Handle(body, [&](std::string script) {
      ++replies;
      FUZZ_CHECK(script.starts_with(prefix), "reply for another call: %.80s", script.c_str());
    });
    FUZZ_CHECK(replies == 1, "%d replies to %s", replies, method.c_str());

    Result<json::Value> result = bridge().Call(m);
    if (result.ok()) checkEncoding(*result);
  }
  return 0;
}
