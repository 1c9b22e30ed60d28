/*
 * Fills the access key, ledger and composer records from JSON, one overload of from_json for each
 * record type. Each binds JSON names to fields through chained reads on the same reader, so a
 * renamed key must change here and in the sender alike. Records that hold other records lean on
 * the overloads of the inner types.
 */
#include "viewerapp/home/keyrecords.hpp"

namespace viewerapp {

void from_json(base::JsonReader& r, vyrCap& c) {
  r.get("key", c.Key).get("label", c.Label).get("on", c.On).get("detail", c.Detail).get("heavy", c.Heavy);
}

// Here "caps" is a list of vyrCap objects with their own switches; in ledger rows, levels, presets
// and the composer the same name holds plain strings.
void from_json(base::JsonReader& r, vyrAccessKey& k) {
  r.get("id", k.ID).get("name", k.Name).get("level", k.Level).get("folder", k.Folder).get("summary", k.Summary);
  r.get("sentence", k.Sentence).get("wide", k.Wide).get("caps", k.Caps).get("created", k.Created);
  r.get("expiry", k.Expiry).get("lastUsed", k.LastUsed);
}

void from_json(base::JsonReader& r, vyrAccessParty& p) {
  r.get("name", p.Name).get("id", p.ID).get("ip", p.IP).get("platform", p.Platform).get("version", p.Version);
  r.get("user", p.User);
}

// "viewer" and "host" are nested objects with the same shape, both read as vyrAccessParty.
void from_json(base::JsonReader& r, vyrAccessRow& a) {
  r.get("kind", a.Kind).get("at", a.At).get("grant", a.Grant).get("viewer", a.Viewer).get("host", a.Host);
  r.get("path", a.Path).get("how", a.How).get("caps", a.Caps).get("folder", a.Folder).get("until", a.Until);
  r.get("closed", a.Closed).get("reason", a.Reason).get("by", a.By);
}

void from_json(base::JsonReader& r, vyrAccessLog& l) { r.get("rows", l.Rows).get("days", l.Days).get("path", l.Path); }

void from_json(base::JsonReader& r, vyrLevel& l) { r.get("name", l.Name).get("detail", l.Detail).get("caps", l.Caps); }

void from_json(base::JsonReader& r, vyrLife& l) {
  r.get("name", l.Name).get("detail", l.Detail).get("once", l.Once).get("days", l.Days).get("date", l.Date);
}

void from_json(base::JsonReader& r, vyrPreset& p) { r.get("name", p.Name).get("caps", p.Caps); }

// PinSeq, Seq, Created, Busy and Err are not bound, so reading a reply into a composer already in
// use leaves those five as they were.
void from_json(base::JsonReader& r, vyrComposer& c) {
  r.get("pin", c.Pin).get("pinError", c.PinError).get("caps", c.Caps).get("rows", c.Rows).get("presets", c.Presets);
  r.get("levels", c.Levels).get("presetName", c.PresetName).get("custom", c.Custom).get("lives", c.Lives);
  r.get("sentence", c.Sentence).get("wide", c.Wide).get("folderPick", c.FolderPick).get("folder", c.Folder);
}

void from_json(base::JsonReader& r, folderPickReply& f) { r.get("ok", f.Ok).get("folder", f.Folder); }

}  // namespace viewerapp
