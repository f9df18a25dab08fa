/*
 * Implements the bridge protocol: result encoding, request parsing, the page's stub and settling
 * scripts, and the binding table. HandleReply takes each request; Handle is the same path with the
 * reply turned into a script. An asynchronous binding with the right argument count gets the
 * arguments and a callback carrying the call's id; every other request goes through Call and is
 * answered at once. makeReply turns the outcome into a BridgeReply, with the payload being the
 * EncodeResult text or the error's message.
 */
#include "webview/bridge.h"

#include <fmt/format.h>

#include <cstdio>

namespace tavlo::webview {

namespace {

// Plain bytes need no escape and cannot be part of a multi-byte sequence.
constexpr bool plain(unsigned char b) {
  // Only these bytes are copied without escaping; the excluded markup characters are left to
  // json::AppendString.
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
}

// The same text as json::AppendString, with runs of plain bytes copied whole:
// results of several MiB (a log window, a document) are mostly such runs.
void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::string escaped;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && plain(static_cast<unsigned char>(s[j]))) ++j;
    out.append(s.data() + i, j - i);
    if (j == s.size()) break;
    // A non-plain run ends only at a plain byte, so a multi-byte UTF-8 sequence (all its bytes are
    // 0x80 or above) reaches AppendString whole. For "a<b", "a" is copied, "<" is escaped and "b"
    // is copied.
    size_t k = j;
    while (k < s.size() && !plain(static_cast<unsigned char>(s[k]))) ++k;
    escaped.clear();
    json::AppendString(escaped, s.substr(j, k - j));
    // AppendString wraps its output in quotes; only the text between them is kept.
    out.append(escaped, 1, escaped.size() - 2);
    i = k;
  }
  out.push_back('"');
}

Error encodeInto(std::string& out, const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::string:
      appendString(out, v.get_ref<const std::string&>());
      return {};
    case json::Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        if (Error e = encodeInto(out, item)) return e;
      }
      out.push_back(']');
      return {};
    }
    case json::Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        appendString(out, key);
        out.push_back(':');
        if (Error e = encodeInto(out, item)) return e;
      }
      out.push_back('}');
      return {};
    }
    // Numbers, booleans and null take json::Marshal's text. A Marshal error ends the encoding, and
    // EncodeResult discards the partial output.
    default: {
      auto scalar = json::Marshal(v);
      if (!scalar.ok()) return scalar.error();
      out += scalar.value();
      return {};
    }
  }
}

}  // namespace

Result<std::string> EncodeResult(const json::Value& v) {
  std::string out;
  if (Error e = encodeInto(out, v)) return e;
  return out;
}

Result<RPCMessage> ParseRPCMessage(std::string_view text) {
  auto parsed = json::Parse(text);
  if (!parsed.ok()) return parsed.error();
  RPCMessage m;
  Error e = json::DecodeRecord(parsed.value(), "webview.rpcMessage",
                               {json::F("id", m.ID), json::F("method", m.Method), json::F("params", m.Params)});
  // A failure here leaves no id to answer, so callers only log it.
  if (e) return e;
  return m;
}

std::string StubScript(std::string_view name) {
  std::string quoted;
  json::AppendString(quoted, name);
  // The name goes in as a JSON string literal, so any text is a valid name; doubled braces are fmt
  // escapes. window._rpc is shared by every stub in a document, so ids count from 1 across all of
  // them. Each pending promise's handlers wait under its id until a reply script clears them.
  return fmt::format(
      R"JS((function() {{
  var name = {};
  var RPC = window._rpc = (window._rpc || {{nextSeq: 1}});
  window[name] = function() {{
    var seq = RPC.nextSeq++;
    var promise = new Promise(function(resolve, reject) {{
      RPC[seq] = {{resolve: resolve, reject: reject}};
    }});
    window.external.invoke(JSON.stringify({{id: seq, method: name, params: Array.prototype.slice.call(arguments)}}));
    return promise;
  }};
}})();)JS",
      quoted);
}

std::string ResolveScript(int64_t id, std::string_view resultJSON) {
  std::string s;
  s.reserve(resultJSON.size() + 64);
  // resultJSON is inserted as is and must already be JSON text, such as the output of
  // EncodeResult.
  s += fmt::format("window._rpc[{}].resolve(", id);
  s += resultJSON;
  s += fmt::format("); window._rpc[{}] = undefined", id);
  return s;
}

std::string RejectScript(int64_t id, std::string_view message) {
  std::string s = fmt::format("window._rpc[{}].reject(", id);
  json::AppendString(s, message);
  s += fmt::format("); window._rpc[{}] = undefined", id);
  return s;
}

void Bridge::Bind(std::string name, Binding binding) {
  std::lock_guard lock(mu_);
  // Binding a name again replaces the earlier binding.
  bindings_.insert_or_assign(std::move(name), std::move(binding));
}

namespace {

BridgeReply makeReply(int64_t id, const Result<json::Value>& result) {
  if (!result.ok()) return {id, false, result.error().message()};
  auto encoded = EncodeResult(result.value());
  if (!encoded.ok()) return {id, false, encoded.error().message()};
  return {id, true, std::move(encoded.value())};
}

std::string replyScript(int64_t id, const Result<json::Value>& result) {
  return ReplyScript(makeReply(id, result));
}

}  // namespace

Result<json::Value> Bridge::Call(const RPCMessage& message) const {
  Binding binding;
  {
    std::lock_guard lock(mu_);
    auto it = bindings_.find(message.Method);
    // An unknown method is not an error: the page's promise resolves with null.
    if (it == bindings_.end()) return json::Value(nullptr);
    binding = it->second;
  }
  // The argument count is checked before the kind of binding, so an asynchronous binding called
  // with the wrong count fails with the mismatch message.
  if (message.Params.size() != binding.arity) return Error("function arguments mismatch");
  if (!binding.call) return Error("function answers asynchronously");
  return binding.call(message.Params);
}

std::string ReplyScript(const BridgeReply& reply) {
  return reply.OK ? ResolveScript(reply.ID, reply.Payload) : RejectScript(reply.ID, reply.Payload);
}

void Bridge::Handle(std::string_view text, std::function<void(std::string)> send) const {
  HandleReply(text, [send = std::move(send)](const BridgeReply& reply) { send(ReplyScript(reply)); });
}

void Bridge::HandleReply(std::string_view text, std::function<void(BridgeReply)> send) const {
  auto message = ParseRPCMessage(text);
  if (!message.ok()) {
    (void)std::fprintf(stderr, "invalid RPC message: %s\n", message.error().message().c_str());
    return;
  }
  Binding binding;
  {
    std::lock_guard lock(mu_);
    auto it = bindings_.find(message->Method);
    if (it != bindings_.end()) binding = it->second;
  }
  const int64_t id = message->ID;
  // Only a matching count takes the asynchronous path. A mismatch falls through to Call, which
  // looks the method up again and reports it.
  if (binding.start && message->Params.size() == binding.arity) {
    binding.start(message->Params,
                  [id, send = std::move(send)](const Result<json::Value>& result) { send(makeReply(id, result)); });
    return;
  }
  send(makeReply(id, Call(*message)));
}

std::optional<std::string> Bridge::HandleMessage(std::string_view text) const {
  auto message = ParseRPCMessage(text);
  if (!message.ok()) {
    (void)std::fprintf(stderr, "invalid RPC message: %s\n", message.error().message().c_str());
    return std::nullopt;
  }
  // This path is synchronous only, so an asynchronous binding yields a script rejecting with
  // "function answers asynchronously".
  return replyScript(message->ID, Call(*message));
}

}  // namespace tavlo::webview
