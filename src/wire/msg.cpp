#include "wire/msg.hpp"

#include "base/json.hpp"
#include "base/json_scan.hpp"
#include <fmt/format.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <optional>
#include <string_view>
#include <utility>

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

namespace {

// Below this a data text goes through the JSON library like any other member.
constexpr std::size_t kSpliceAt = 4096;

// A text the JSON writer copies verbatim: printable ASCII without a quote or
// a backslash, as Base64 always is.
bool verbatim(std::string_view t) {
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen characters a step: this check runs over every byte of the text.
  const __m128i space = _mm_set1_epi8(0x20), top = _mm_set1_epi8(0x5E), quote = _mm_set1_epi8('"'),
                slash = _mm_set1_epi8('\\');
  __m128i bad = _mm_setzero_si128();
  for (; i + 16 <= t.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i off = _mm_sub_epi8(v, space);  // printable ASCII becomes 0..0x5E
    const __m128i outside = _mm_xor_si128(_mm_max_epu8(off, top), top);  // non-zero past 0x5E
    bad = _mm_or_si128(bad, outside);
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, quote));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, slash));
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) return false;
#endif
  for (; i < t.size(); ++i) {
    const unsigned char c = p[i];
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

// The member that stands in for a large data text while the rest is written:
// a control character, which the writer always escapes, so its written form
// cannot come from any other text.
constexpr std::string_view kStandIn = "\x01";
constexpr std::string_view kStandInWritten = "\"data\":\"\\u0001\"";

// Where the value of the one top-level "data" member lies (between its
// quotes), when it is a verbatim text and the object has no other "data"
// member and is well-formed; nullopt otherwise.
std::optional<std::pair<std::size_t, std::size_t>> dataValue(std::string_view t) {
  using Tok = base::JsonScan::Tok;
  std::optional<std::pair<std::size_t, std::size_t>> found;
  base::JsonScan s(t);
  if (s.next() != Tok::ObjectBegin) return std::nullopt;
  for (;;) {
    const Tok k = s.next();
    if (k == Tok::ObjectEnd) break;
    if (k != Tok::Key) return std::nullopt;
    if (s.text() == "data") {
      if (found) return std::nullopt;  // a second member of that name
      if (s.next(false) != Tok::Text || !s.plainText()) return std::nullopt;
      found = std::make_pair(s.tokenAt() + 1, s.at() - 1);
    } else if (s.skipValue() == Tok::Fail) {
      return std::nullopt;
    }
  }
  if (s.next() != Tok::End) return std::nullopt;
  return found;
}

}  // namespace

base::Result<std::string> encode(const Msg& m) {
  auto wrapErr = [&](const base::Error& e) {
    return e.wrap("wire: encode " + (m.Kind.empty() ? std::string("message") : m.Kind));
  };
  // A large data text (file data as Base64) is not walked character by
  // character by the writer: the rest is written around a stand-in, which
  // is then replaced by the text as it stands. The result is the same text.
  if (m.Data.size() >= kSpliceAt && verbatim(m.Data)) {
    Msg rest = m;
    rest.Data.assign(kStandIn.data(), kStandIn.size());
    auto out = base::encodeJson(rest);
    if (!out) return std::unexpected(wrapErr(out.error()));
    const auto at = out->find(kStandInWritten);
    if (at != std::string::npos && out->find(kStandInWritten, at + 1) == std::string::npos) {
      std::string joined;
      joined.reserve(out->size() + m.Data.size());
      // Keep `"data":"`, put the text for the escaped stand-in, keep the rest.
      const std::size_t value = at + std::string_view("\"data\":\"").size();
      const std::size_t standIn = std::string_view("\\u0001").size();
      joined.append(*out, 0, value).append(m.Data).append(*out, value + standIn, std::string::npos);
      return joined;
    }
  }
  auto out = base::encodeJson(m);
  if (!out) return std::unexpected(wrapErr(out.error()));
  return out;
}

base::Result<Msg> decode(std::string_view payload) {
  // The mirror of encode: a large verbatim data text is cut out before the
  // parser sees the object and put back afterwards. Any doubt (escapes, a
  // second "data", a failure) goes the ordinary way, errors included.
  if (payload.size() >= kSpliceAt && payload.size() <= kMaxMsgBytes) {
    if (auto v = dataValue(payload); v && v->second - v->first >= kSpliceAt) {
      std::string rest;
      rest.reserve(payload.size() - (v->second - v->first));
      rest.append(payload.substr(0, v->first)).append(payload.substr(v->second));
      if (auto m = base::decodeJson<Msg>(rest, {.maxBytes = kMaxMsgBytes}); m && m->Data.empty()) {
        m->Data.assign(payload.substr(v->first, v->second - v->first));
        return m;
      }
    }
  }
  auto m = base::decodeJson<Msg>(payload, {.maxBytes = kMaxMsgBytes});
  if (!m) return std::unexpected(m.error().wrap("wire: decode"));
  return m;
}

}  // namespace wire
