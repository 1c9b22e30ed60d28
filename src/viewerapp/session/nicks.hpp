#pragma once
// Host nicknames: the names a user gives remote computers, kept in the
// viewer preferences under "nicks" (nickname key -> nickname), read through
// one process-wide cache, and, while the viewer is signed in to the portal
// account, kept in step with the account: every change of a remote ID's
// nickname is sent to it, and at sign-in the account's nicknames win while
// the viewer's own that the account lacks are sent to it. Nicknames of
// addresses stay on this computer.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "viewerapp/session/prefs.hpp"

namespace viewerapp {

// The nickname key of a target: a remote ID without its blanks; anything
// else trimmed, in lower case, the host part alone.
std::string nickKey(std::string_view target);

// The nickname of a target, or empty; served from the cache, which is
// filled from the preferences file on first use.
std::string nickFor(std::string_view target);

// Stores the trimmed nickname under every target's key, or removes it when
// it is empty, in one field-wise preferences write; empties the cache; then
// pushes each change to the account (accountPushNick).
void setNick(std::string_view nick, const std::vector<std::string>& targets);

// Sends one change to the account on a task of its own, when the viewer is
// signed in and key is a remote ID; otherwise sends nothing.
void accountPushNick(const std::string& key, const std::string& nick);

// The nicknames of a portal reply's "nicks" object: entries whose key is a
// remote ID and whose value is a non-blank text, the key normalised and the
// value trimmed.
textMap nicksFrom(const base::Json& reply);

// merged: local with remote on top (the account wins); toPush: the local
// entries of remote IDs that remote lacks.
struct nickMerge {
  textMap merged;
  textMap toPush;
};
nickMerge mergeNicks(const textMap& local, const textMap& remote);

// Merges the account's nicknames into the preferences inside one locked
// write (a nickname saved meanwhile is never lost), empties the cache and,
// when push is set and accountKey is not empty, sends the viewer's own to
// the account on the calling task. Returns what was to be pushed.
textMap applyAccountNicks(const textMap& remote, const std::string& accountKey, bool push);

// Forgets the cache (tests switch between temporary homes).
void dropNickCache();

}  // namespace viewerapp
