// The script bridge: how the page calls host functions.
//
// Each bound name becomes a global `window[name]` in every new document; a
// call sends {"id", "method", "params"} through `window.external.invoke`, the
// host decodes the arguments into the bound function's parameter types, runs
// it on the window thread and settles the page's promise by evaluating a
// reply script that resolves with the JSON result or rejects with the error's
// message as a plain string. This file holds the whole protocol (decoding,
// binding table, reply scripts) and nothing of the browser, so it is tested
// without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tavlo::webview {

// One request from the page.
struct RPCMessage {
  int64_t ID = 0;
  std::string Method;
  std::vector<json::Value> Params;  // undecoded until the target types are known
};

// Reads a request; `id` must be an integer and `method` a string (or null).
Result<RPCMessage> ParseRPCMessage(std::string_view text);

// Settles one call that answers later; may be called from any thread, once.
using Reply = std::function<void(Result<json::Value>)>;

// A bound function with its parameter types erased. `call` gets exactly
// `arity` arguments and returns the result as JSON (null for "nothing").
// A method whose work must not hold the window thread sets `start` instead:
// it gets the arguments and a Reply, returns at once and answers when done.
struct Binding {
  size_t arity = 0;
  std::function<Result<json::Value>(const std::vector<json::Value>& args)> call;
  std::function<void(const std::vector<json::Value>& args, Reply reply)> start;
};

// The JSON text of a result: exactly json::Marshal's output (script-safe
// escapes, U+FFFD for invalid bytes), built faster for long strings.
Result<std::string> EncodeResult(const json::Value& v);

// Script that defines `window[name]` in a new document.
std::string StubScript(std::string_view name);

// The answer to one call: the result's JSON text when `OK`, else the
// error's message.
struct BridgeReply {
  int64_t ID = 0;
  bool OK = false;
  std::string Payload;
};

// The script that settles the call: ResolveScript or RejectScript.
std::string ReplyScript(const BridgeReply& reply);

// "window._rpc[id].resolve(<json>); window._rpc[id] = undefined"
std::string ResolveScript(int64_t id, std::string_view resultJSON);
// "window._rpc[id].reject(<message as JSON string>); window._rpc[id] = undefined"
std::string RejectScript(int64_t id, std::string_view message);

// The binding table, safe to use from any thread; the lock is held only for
// map access, never while a bound function runs.
class Bridge {
 public:
  void Bind(std::string name, Binding binding);

  // Runs one request: an unknown method yields null; a wrong argument count
  // fails with "function arguments mismatch"; a decoding failure or the
  // function's error is returned as is.
  Result<json::Value> Call(const RPCMessage& message) const;

  // Handles the text of one web message and returns the reply script to
  // evaluate later, or nothing (after a line on standard error) when the text
  // is not a request. A method that answers later is refused here.
  std::optional<std::string> HandleMessage(std::string_view text) const;

  // Handles the text of one web message; `send` gets the reply script exactly
  // once, at once or (for a method that answers later) from whichever thread
  // finishes the work. Nothing is sent when the text is not a request.
  void Handle(std::string_view text, std::function<void(std::string)> send) const;

  // The same, with the reply as a record, for a page that settles calls
  // itself instead of evaluating a script.
  void HandleReply(std::string_view text, std::function<void(BridgeReply)> send) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Binding, std::less<>> bindings_;
};

// ---- typed binding ----------------------------------------------------------

// Conversion of results to JSON. Records of other modules provide
// `json::Value ToJSON(const Record&)` in their own namespace (found by ADL).
inline json::Value ToValue(const json::Value& v) {
  return v;
}
inline json::Value ToValue(bool v) {
  return v;
}
inline json::Value ToValue(const std::string& v) {
  return v;
}
inline json::Value ToValue(const char* v) {
  return std::string(v);
}
inline json::Value ToValue(int v) {
  return v;
}
inline json::Value ToValue(int64_t v) {
  return v;
}
inline json::Value ToValue(uint64_t v) {
  return v;
}
inline json::Value ToValue(double v) {
  return v;
}

template <typename T>
json::Value ToValue(const std::optional<T>& v);
template <typename T>
json::Value ToValue(const std::vector<T>& v);

template <typename T>
json::Value ToValue(const T& v) requires requires {
  ToJSON(v);
}
{ return ToJSON(v); }

template <typename T>
json::Value ToValue(const std::optional<T>& v) {
  if (!v) return nullptr;
  return ToValue(*v);
}

template <typename T>
json::Value ToValue(const std::vector<T>& v) {
  json::Value out = json::Value::array();
  for (const auto& item : v) out.push_back(ToValue(item));
  return out;
}

namespace detail {

template <typename T>
Error decodeArg(const json::Value& v, T& out) {
  using json::Decode;
  return Decode(v, out);
}

template <typename T>
struct resultOf {
  static Result<json::Value> wrap(T&& value) { return ToValue(value); }
};
template <>
struct resultOf<Error> {
  static Result<json::Value> wrap(Error&& e) {
    if (e) return e;
    return json::Value(nullptr);
  }
};
template <typename T>
struct resultOf<Result<T>> {
  static Result<json::Value> wrap(Result<T>&& r) {
    if (!r.ok()) return r.error();
    return ToValue(r.value());
  }
};

template <typename R, typename... A>
Binding makeBinding(std::function<R(A...)> fn) {
  Binding b;
  b.arity = sizeof...(A);
  b.call = [fn = std::move(fn)](const std::vector<json::Value>& args) -> Result<json::Value> {
    std::tuple<std::decay_t<A>...> values{};
    Error first;
    size_t i = 0;
    std::apply([&](auto&... v) { ((first ? void() : void(first = decodeArg(args[i], v)), ++i), ...); }, values);
    if (first) return first;
    if constexpr (std::is_void_v<R>) {
      std::apply(fn, std::move(values));
      return json::Value(nullptr);
    } else {
      return resultOf<std::decay_t<R>>::wrap(std::apply(fn, std::move(values)));
    }
  };
  return b;
}

// The last parameter of fn is the Reply; the others are decoded.
template <typename... A>
Binding makeAsyncBinding(std::function<void(A...)> fn) {
  constexpr size_t n = sizeof...(A) - 1;
  Binding b;
  b.arity = n;
  b.start = [fn = std::move(fn)](const std::vector<json::Value>& args, Reply reply) {
    std::tuple<std::decay_t<A>...> values{};
    Error first;
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((first ? void() : void(first = decodeArg(args[I], std::get<I>(values)))), ...);
    }
    (std::make_index_sequence<n>{});
    if (first) return reply(first);
    Reply& last = std::get<n>(values);
    last = std::move(reply);
    std::apply(fn, std::move(values));
  };
  return b;
}

}  // namespace detail

// Wraps a callable whose last parameter is the Reply that settles the call;
// the other parameters are decoded as for MakeBinding.
template <typename F>
Binding MakeAsyncBinding(F&& f) {
  return detail::makeAsyncBinding(std::function{std::forward<F>(f)});
}

// Wraps a callable with typed parameters (text, bool, integers, double,
// json::Value, records with a `json::Decode` overload) and one of the result
// shapes: void, Error, Result<T>, or a plain value.
template <typename F>
Binding MakeBinding(F&& f) {
  return detail::makeBinding(std::function{std::forward<F>(f)});
}

}  // namespace tavlo::webview
