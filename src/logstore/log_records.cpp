/*
 * Turns each result record into a JSON object, one key per field. LogChunk and LogSaveResult pass
 * their nested records through the matching ToJSON.
 */
#include "logstore/log_records.h"

namespace tavlo {

json::Value ToJSON(const LogInfo& v) {
  json::Value o = json::Value::object();
  o["handle"] = v.Handle;
  o["path"] = v.Path;
  o["name"] = v.Name;
  o["size"] = v.Size;
  o["modifiedNs"] = v.ModifiedNS;
  o["revision"] = v.Revision;
  o["dirty"] = v.Dirty;
  o["binary"] = v.Binary;
  o["change"] = v.Change;
  o["changeRevision"] = v.ChangeRevision;
  o["encoding"] = v.Encoding;
  return o;
}

json::Value ToJSON(const LogLine& v) {
  json::Value o = json::Value::object();
  o["offset"] = v.Offset;
  o["next"] = v.Next;
  o["text"] = v.Text;
  o["truncated"] = v.Truncated;
  return o;
}

json::Value ToJSON(const LogChunk& v) {
  // Built as an array before the loop, so a chunk with no lines still encodes "lines" as [].
  json::Value lines = json::Value::array();
  for (const LogLine& l : v.Lines) lines.push_back(ToJSON(l));
  json::Value o = json::Value::object();
  o["lines"] = std::move(lines);
  o["next"] = v.Next;
  o["size"] = v.Size;
  o["revision"] = v.Revision;
  return o;
}

json::Value ToJSON(const LogWindow& v) {
  json::Value o = json::Value::object();
  o["offset"] = v.Offset;
  o["text"] = v.Text;
  o["size"] = v.Size;
  o["revision"] = v.Revision;
  o["editable"] = v.Editable;
  o["invalidBytes"] = v.InvalidBytes;
  json::Value literal = json::Value::array();
  // Always emitted, as [] when no literal U+FFFD positions were recorded.
  for (int64_t i : v.LiteralFFFD) literal.push_back(i);
  o["literalFffd"] = std::move(literal);
  return o;
}

json::Value ToJSON(const LogSaveResult& v) {
  json::Value o = json::Value::object();
  o["done"] = v.Done;
  o["written"] = v.Written;
  o["total"] = v.Total;
  // An empty Error string means success, and then the key is left out.
  if (!v.Error.empty()) o["error"] = v.Error;
  // Info is present only for some results, and the key appears only when it is.
  if (v.Info) o["info"] = ToJSON(*v.Info);
  return o;
}

json::Value ToJSON(const LogSearchResult& v) {
  json::Value o = json::Value::object();
  o["done"] = v.Done;
  o["offset"] = v.Offset;
  if (!v.Error.empty()) o["error"] = v.Error;
  return o;
}

json::Value ToJSON(const LogCountResult& v) {
  json::Value o = json::Value::object();
  o["done"] = v.Done;
  o["total"] = v.Total;
  o["ordinal"] = v.Ordinal;
  if (!v.Error.empty()) o["error"] = v.Error;
  return o;
}

json::Value ToJSON(const LogCountMap& v) {
  json::Value buckets = json::Value::array();
  // Bucket counts keep their order, so index i in the JSON array is bucket i.
  for (int64_t n : v.Buckets) buckets.push_back(n);
  json::Value o = json::Value::object();
  o["size"] = v.Size;
  o["covered"] = v.Covered;
  o["buckets"] = std::move(buckets);
  return o;
}

}  // namespace tavlo
