#include "viewerapp/session/nicks.hpp"

#include <cctype>

#include "base/fill_cache.hpp"
#include "base/strings.hpp"
#include "relay/id.hpp"
#include "relay/relay.hpp"
#include "viewerapp/session/ordered_sender.hpp"
#include "viewerapp/session/portal.hpp"
#include "viewerapp/session/target.hpp"

namespace viewerapp {

namespace {

base::FillCache<textMap>& cache() {
  // Kept to the end of the process: a session's task may still look a
  // name up, or write the preferences, while the process exits.
  static auto* c = new base::FillCache<textMap>;
  return *c;
}

// The account's copy hears every change in the order it was made: a name
// set and then removed must not reach the portal the other way round.
orderedSender& pushes() {
  static auto* s = new orderedSender("nickname pushes");  // kept to the end, as the cache
  return *s;
}

// Ten digits once the blanks are gone.
bool tenDigitID(std::string_view s, std::string& out) {
  out.clear();
  for (char c : s) {
    if (c == ' ') continue;
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out += c;
  }
  return out.size() == 10;
}

bool isIDKey(const std::string& key) { return relay::IsID(key); }

void pushOne(const std::string& accountKey, const std::string& host, const std::string& nick) {
  // The answer and any failure are ignored: the nickname is kept here.
  (void)accountCall({{"action", "nick"}, {"key", accountKey}, {"host", host}, {"nick", nick}});
}

}  // namespace

std::string nickKey(std::string_view target) {
  std::string id;
  if (tenDigitID(base::trimSpace(target), id)) return id;
  return base::toLower(targetHost(target));
}

std::string nickFor(std::string_view target) {
  if (base::trimSpace(target).empty()) return {};
  auto names = cache().get([] { return readPrefsRaw().Nicks; });
  auto it = names->find(nickKey(target));
  return it == names->end() ? std::string() : it->second;
}

void setNick(std::string_view text, const std::vector<std::string>& targets) {
  const std::string name(base::trimSpace(text));
  (void)savePrefsField([&](prefs& p) {
    for (const auto& t : targets) {
      const std::string key = nickKey(t);
      if (key.empty()) continue;
      if (name.empty())
        p.Nicks.erase(key);
      else
        p.Nicks[key] = name;
    }
  });
  cache().drop();
  for (const auto& t : targets) accountPushNick(nickKey(t), name);
}

void accountPushNick(const std::string& key, const std::string& nick) {
  const std::string account = relay::Account();
  if (account.empty() || !isIDKey(key)) return;
  pushes().post({}, [account, key, nick] { pushOne(account, key, nick); });
}

textMap nicksFrom(const base::Json& reply) {
  textMap out;
  auto it = reply.find("nicks");
  if (it == reply.end() || !it->is_object()) return out;
  for (const auto& [k, v] : it->items()) {
    if (!relay::IsID(relay::NormalizeID(k)) || !v.is_string()) continue;
    std::string name(base::trimSpace(v.get<std::string>()));
    if (name.empty()) continue;
    out[relay::NormalizeID(k)] = std::move(name);
  }
  return out;
}

nickMerge mergeNicks(const textMap& local, const textMap& remote) {
  nickMerge m;
  m.merged = local;
  for (const auto& [k, v] : remote) m.merged[k] = v;
  for (const auto& [k, v] : local)
    if (!remote.contains(k) && isIDKey(k)) m.toPush[k] = v;
  return m;
}

textMap applyAccountNicks(const textMap& remote, const std::string& accountKey, bool push) {
  textMap toPush;
  (void)savePrefsField([&](prefs& p) {
    nickMerge m = mergeNicks(p.Nicks, remote);
    p.Nicks = std::move(m.merged);
    toPush = std::move(m.toPush);
  });
  cache().drop();
  if (push && !accountKey.empty())
    for (const auto& [k, v] : toPush) pushOne(accountKey, k, v);
  return toPush;
}

void dropNickCache() { cache().drop(); }

}  // namespace viewerapp
