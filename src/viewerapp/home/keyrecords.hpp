#pragma once
// The records of the Local Host API's access keys, access ledger and key
// composer, as the Home's model keeps them: number keys ("/api/pins"),
// device keys ("/api/permissions"), ledger rows ("/api/access-log") and the
// composer's proposal ("/api/capsentence"). Other keys are ignored; a
// missing key leaves the zero value.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace viewerapp {

// One capability a key can open.
struct vyrCap {
  std::string Key;     // "key": screen, input, files, delete, clipboard, tunnel, …
  std::string Label;   // "label": shown on the switch
  bool On = false;     // "on": the key grants it
  std::string Detail;  // "detail"
  bool Heavy = false;  // "heavy": a weighty capability
  bool operator==(const vyrCap&) const = default;
};
void from_json(base::JsonReader& r, vyrCap& c);

// A number key or a device key.
struct vyrAccessKey {
  std::string ID;        // "id": sent back in every change
  std::string Name;      // "name"
  std::string Level;     // "level"
  std::string Folder;    // "folder": empty means everywhere
  std::string Summary;   // "summary"
  std::string Sentence;  // "sentence"
  bool Wide = false;     // "wide": its holder can drive this computer
  std::vector<vyrCap> Caps;  // "caps"
  std::int64_t Created = 0;  // "created": Unix seconds, device keys only
  std::string Expiry;    // "expiry"
  std::string LastUsed;  // "lastUsed"
  bool operator==(const vyrAccessKey&) const = default;
};
void from_json(base::JsonReader& r, vyrAccessKey& k);
using vyrGrant = vyrAccessKey;  // a device key
using vyrPin = vyrAccessKey;    // a number key

// One side of a ledger row.
struct vyrAccessParty {
  std::string Name, ID, IP, Platform, Version, User;  // "name", "id", "ip", "platform", "version", "user"
  bool operator==(const vyrAccessParty&) const = default;
};
void from_json(base::JsonReader& r, vyrAccessParty& p);

struct vyrAccessRow {
  std::string Kind;          // "kind": "grant", "revoke", "session", …
  std::int64_t At = 0;       // "at": Unix seconds
  std::string Grant;         // "grant"
  vyrAccessParty Viewer;     // "viewer"
  vyrAccessParty Host;       // "host"
  std::string Path;          // "path": how the viewer reached the host
  std::string How;           // "how": how the viewer was let in
  std::vector<std::string> Caps;  // "caps"
  std::string Folder;        // "folder"
  std::int64_t Until = 0;    // "until"
  std::int64_t Closed = 0;   // "closed"
  std::string Reason;        // "reason"
  std::string By;            // "by"
  bool operator==(const vyrAccessRow&) const = default;
};
void from_json(base::JsonReader& r, vyrAccessRow& a);

// The reply of GET "/api/access-log"; the model keeps only its rows.
struct vyrAccessLog {
  std::vector<vyrAccessRow> Rows;  // "rows"
  std::int64_t Days = 0;           // "days"
  std::string Path;                // "path"
};
void from_json(base::JsonReader& r, vyrAccessLog& l);

struct vyrLevel {
  std::string Name, Detail;        // "name", "detail"
  std::vector<std::string> Caps;   // "caps"
  bool operator==(const vyrLevel&) const = default;
};
void from_json(base::JsonReader& r, vyrLevel& l);

struct vyrLife {
  std::string Name, Detail;  // "name", "detail"
  bool Once = false;         // "once"
  std::int64_t Days = 0;     // "days"
  bool Date = false;         // "date"
  bool operator==(const vyrLife&) const = default;
};
void from_json(base::JsonReader& r, vyrLife& l);

struct vyrPreset {
  std::string Name;               // "name"
  std::vector<std::string> Caps;  // "caps"
  bool operator==(const vyrPreset&) const = default;
};
void from_json(base::JsonReader& r, vyrPreset& p);

// The composer of a new number key: the reply of "/api/capsentence" and the
// fields the viewer keeps for itself.
struct vyrComposer {
  std::string Pin;                 // "pin"
  std::string PinError;            // "pinError"
  std::vector<std::string> Caps;   // "caps"
  std::vector<vyrCap> Rows;        // "rows"
  std::vector<vyrPreset> Presets;  // "presets"
  std::vector<vyrLevel> Levels;    // "levels"
  std::string PresetName;          // "presetName"
  std::string Custom;              // "custom"
  std::vector<vyrLife> Lives;      // "lives"
  std::string Sentence;            // "sentence"
  bool Wide = false;               // "wide"
  bool FolderPick = false;         // "folderPick"
  std::string Folder;              // "folder"
  // Never read from or written to JSON:
  std::int64_t PinSeq = 0;   // raised with every new number
  std::int64_t Seq = 0;      // raised with every change of the set and every opening
  std::int64_t Created = 0;  // raised with every key created
  bool Busy = false;         // a folder choice or a creation runs
  std::string Err;           // the composer's error line
  bool operator==(const vyrComposer&) const = default;
};
void from_json(base::JsonReader& r, vyrComposer& c);

// The reply of GET "/api/folderpick".
struct folderPickReply {
  bool Ok = false;     // "ok": the user chose a folder
  std::string Folder;  // "folder"
};
void from_json(base::JsonReader& r, folderPickReply& f);

}  // namespace viewerapp
