#include "wire/msg.hpp"

namespace wire {

void to_json(base::JsonWriter& w, const DirEntry& e) {
  w.put("name", e.Name);
  w.put("dir", e.IsDir);
  w.put("size", e.Size);
  w.opt("mtime", e.Mtime);
  w.opt("created", e.Created);
  w.opt("items", e.Items);
  w.opt("hidden", e.Hidden);
}

void from_json(base::JsonReader& r, DirEntry& e) {
  r.get("name", e.Name);
  r.get("dir", e.IsDir);
  r.get("size", e.Size);
  r.get("mtime", e.Mtime);
  r.get("created", e.Created);
  r.get("items", e.Items);
  r.get("hidden", e.Hidden);
}

void to_json(base::JsonWriter& w, const Viewer& v) {
  w.put("id", v.ID);
  w.put("name", v.Name);
  w.opt("control", v.Control);
  w.opt("since", v.Since);
  w.opt("self", v.Self);
}

void from_json(base::JsonReader& r, Viewer& v) {
  r.get("id", v.ID);
  r.get("name", v.Name);
  r.get("control", v.Control);
  r.get("since", v.Since);
  r.get("self", v.Self);
}

void to_json(base::JsonWriter& w, const LANPeer& p) {
  w.put("id", p.ID);
  w.put("name", p.Name);
  w.put("ip", p.IP);
  w.put("port", p.Port);
  w.put("version", p.Version);
}

void from_json(base::JsonReader& r, LANPeer& p) {
  r.get("id", p.ID);
  r.get("name", p.Name);
  r.get("ip", p.IP);
  r.get("port", p.Port);
  r.get("version", p.Version);
}

void to_json(base::JsonWriter& w, const Msg& m) {
  w.put("kind", m.Kind);
  w.opt("state", m.State);
  w.opt("control", m.Control);
  w.opt("version", m.Version);
  w.opt("platform", m.Platform);
  w.opt("deskid", m.DeskID);
  w.opt("token", m.Token);
  w.opt("resume", m.Resume);
  w.opt("codecs", m.Codecs);
  w.opt("free", m.Free);
  w.opt("total", m.Total);
  w.opt("noaudio", m.NoAudio);
  w.opt("norestart", m.NoRestart);
  w.opt("nofiles", m.NoFiles);
  w.opt("folder", m.Folder);
  w.opt("caps", m.Caps);
  w.opt("access", m.Access);
  w.opt("until", m.Until);
  w.opt("summary", m.Summary);
  w.opt("x", m.X);
  w.opt("y", m.Y);
  w.opt("dx", m.DX);
  w.opt("dy", m.DY);
  w.opt("button", m.Button);
  w.opt("down", m.Down);
  w.opt("code", m.Code);
  w.opt("cursor", m.Cursor);
  w.opt("count", m.Count);
  w.opt("index", m.Index);
  w.opt("value", m.Value);
  w.opt("kbps", m.Kbps);
  w.opt("fps", m.Fps);
  w.opt("colors", m.Colors);
  w.opt("text", m.Text);
  w.opt("name", m.Name);
  w.opt("data", m.Data);
  w.opt("error", m.Error);
  w.opt("fromHost", m.FromHost);
  w.opt("ts", m.Ts);
  w.opt("reason", m.Reason);
  w.opt("path", m.Path);
  w.opt("phase", m.Phase);
  w.opt("parent", m.Parent);
  w.opt("to", m.To);
  w.opt("entries", m.Entries);
  w.opt("size", m.Size);
  w.opt("offset", m.Offset);
  w.opt("mtime", m.Mtime);
  w.opt("sum", m.Sum);
  w.opt("overwrite", m.Overwrite);
  w.opt("exists", m.Exists);
  w.opt("isdir", m.IsDir);
  w.opt("verified", m.Verified);
  w.opt("resumed", m.Resumed);
  w.opt("id", m.ID);
  w.opt("length", m.Length);
  w.opt("n", m.N);
  w.opt("peers", m.Peers);
  w.opt("viewers", m.Viewers);
  w.opt("from", m.From);
  w.opt("holder", m.Holder);
  w.opt("answer", m.Answer);
}

void from_json(base::JsonReader& r, Msg& m) {
  r.get("kind", m.Kind);
  r.get("state", m.State);
  r.get("control", m.Control);
  r.get("version", m.Version);
  r.get("platform", m.Platform);
  r.get("deskid", m.DeskID);
  r.get("token", m.Token);
  r.get("resume", m.Resume);
  r.get("codecs", m.Codecs);
  r.get("free", m.Free);
  r.get("total", m.Total);
  r.get("noaudio", m.NoAudio);
  r.get("norestart", m.NoRestart);
  r.get("nofiles", m.NoFiles);
  r.get("folder", m.Folder);
  r.get("caps", m.Caps);
  r.get("access", m.Access);
  r.get("until", m.Until);
  r.get("summary", m.Summary);
  r.get("x", m.X);
  r.get("y", m.Y);
  r.get("dx", m.DX);
  r.get("dy", m.DY);
  r.get("button", m.Button);
  r.get("down", m.Down);
  r.get("code", m.Code);
  r.get("cursor", m.Cursor);
  r.get("count", m.Count);
  r.get("index", m.Index);
  r.get("value", m.Value);
  r.get("kbps", m.Kbps);
  r.get("fps", m.Fps);
  r.get("colors", m.Colors);
  r.get("text", m.Text);
  r.get("name", m.Name);
  r.get("data", m.Data);
  r.get("error", m.Error);
  r.get("fromHost", m.FromHost);
  r.get("ts", m.Ts);
  r.get("reason", m.Reason);
  r.get("path", m.Path);
  r.get("phase", m.Phase);
  r.get("parent", m.Parent);
  r.get("to", m.To);
  r.get("entries", m.Entries);
  r.get("size", m.Size);
  r.get("offset", m.Offset);
  r.get("mtime", m.Mtime);
  r.get("sum", m.Sum);
  r.get("overwrite", m.Overwrite);
  r.get("exists", m.Exists);
  r.get("isdir", m.IsDir);
  r.get("verified", m.Verified);
  r.get("resumed", m.Resumed);
  r.get("id", m.ID);
  r.get("length", m.Length);
  r.get("n", m.N);
  r.get("peers", m.Peers);
  r.get("viewers", m.Viewers);
  r.get("from", m.From);
  r.get("holder", m.Holder);
  r.get("answer", m.Answer);
}

base::Result<std::string> encode(const Msg& m) {
  auto out = base::encodeJson(m);
  if (!out) return std::unexpected(out.error().wrap("wire: encode " + (m.Kind.empty() ? std::string("message") : m.Kind)));
  return out;
}

base::Result<Msg> decode(std::string_view payload) {
  auto m = base::decodeJson<Msg>(payload, {.maxBytes = kMaxMsgBytes});
  if (!m) return std::unexpected(m.error().wrap("wire: decode"));
  return m;
}

}  // namespace wire
