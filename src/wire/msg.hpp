#pragma once
// The control message: every message between viewer and host on the control
// channel is one JSON object of Msg, and the same record describes transfers
// on the file channel. `Kind` names the message; every other member is left
// out of the JSON when it is empty, so a zero value travels as a missing
// member and a missing member reads as zero. On receipt, member names match
// regardless of letter case and unknown members are ignored.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json_fwd.hpp"

namespace wire {

// One row of a folder listing.
struct DirEntry {
  std::string Name{};
  bool IsDir = false;
  std::int64_t Size = 0;
  std::int64_t Mtime = 0;    // seconds since 1970-01-01 UTC
  std::int64_t Created = 0;  // same unit
  std::int64_t Items = 0;    // entries inside a folder
  bool Hidden = false;
  bool operator==(const DirEntry&) const = default;
};

// One viewer attached to the host.
struct Viewer {
  std::uint64_t ID = 0;
  std::string Name{};
  bool Control = false;  // this viewer has control
  std::int64_t Since = 0;
  bool Self = false;  // the entry is the receiving viewer itself
  bool operator==(const Viewer&) const = default;
};

// A host found on the LAN; the host may list them, the viewer neither sends
// nor reads them.
struct LANPeer {
  std::string ID{};
  std::string Name{};
  std::string IP{};
  std::int64_t Port = 0;
  std::string Version{};
  bool operator==(const LANPeer&) const = default;
};

// Members in the order an encoder writes them.
struct Msg {
  std::string Kind{};
  std::string State{};
  bool Control = false;
  std::string Version{};
  std::string Platform{};
  std::string DeskID{};
  std::string Token{};
  std::string Resume{};
  std::vector<std::string> Codecs{};
  std::int64_t Free = 0;
  std::int64_t Total = 0;
  bool NoAudio = false;
  bool NoRestart = false;
  bool NoFiles = false;
  std::string Folder{};
  std::vector<std::string> Caps{};
  std::string Access{};
  std::string Until{};
  std::string Summary{};
  double X = 0;  // 0 to 1 across the remote picture
  double Y = 0;
  double DX = 0;
  double DY = 0;
  std::int64_t Button = 0;  // 0 left, 1 middle, 2 right
  bool Down = false;
  std::string Code{};
  std::string Cursor{};
  std::int64_t Count = 0;
  std::int64_t Index = 0;
  std::int64_t Value = 0;
  std::int64_t Kbps = 0;
  std::int64_t Fps = 0;
  std::int64_t Colors = 0;
  std::string Text{};
  std::string Name{};
  std::string Data{};
  std::string Error{};
  bool FromHost = false;
  std::int64_t Ts = 0;
  std::string Reason{};
  std::string Path{};
  std::int64_t Phase = 0;
  std::string Parent{};
  std::string To{};
  std::vector<DirEntry> Entries{};
  std::int64_t Size = 0;
  std::int64_t Offset = 0;
  std::int64_t Mtime = 0;
  std::string Sum{};
  bool Overwrite = false;
  bool Exists = false;
  bool IsDir = false;
  bool Verified = false;
  bool Resumed = false;
  std::int64_t ID = 0;
  std::int64_t Length = 0;
  std::int64_t N = 0;
  std::vector<LANPeer> Peers{};
  std::vector<Viewer> Viewers{};
  std::uint64_t From = 0;
  std::uint64_t Holder = 0;
  std::string Answer{};
  bool operator==(const Msg&) const = default;
};

void to_json(base::JsonWriter& w, const DirEntry& e);
void from_json(base::JsonReader& r, DirEntry& e);
void to_json(base::JsonWriter& w, const Viewer& v);
void from_json(base::JsonReader& r, Viewer& v);
void to_json(base::JsonWriter& w, const LANPeer& p);
void from_json(base::JsonReader& r, LANPeer& p);
void to_json(base::JsonWriter& w, const Msg& m);
void from_json(base::JsonReader& r, Msg& m);

// The largest message a session link carries; a control message can hold a
// whole clipboard picture, so the limit is the link's own.
inline constexpr std::size_t kMaxMsgBytes = std::size_t(64) << 20;

// The compact JSON of one message. Fails only on a number that is not
// finite; nothing is to be sent then.
base::Result<std::string> encode(const Msg& m);

// One message from its JSON. Fails (and nothing is to be delivered) when the
// payload is over kMaxMsgBytes, is not exactly one JSON object, or holds a
// member of the wrong type or out of its field's range.
base::Result<Msg> decode(std::string_view payload);

}  // namespace wire
