#include "viewerapp/home/localhost.hpp"

#include "net/httpclient.hpp"

namespace viewerapp {

namespace {

// A path of our own making: "/" and visible ASCII, so nothing typed or
// received can turn the request towards another place.
bool plainPath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.starts_with("//")) return false;
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f || c == '\\' || c == '#' || c == '@') return false;
  }
  return true;
}

}  // namespace

std::string localHostURL(int port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

std::string bodyText(const net::HttpResponse& r) { return std::string(r.body.begin(), r.body.end()); }

base::Result<net::HttpResponse> localHostClient::request(std::string_view method, std::string_view path,
                                                         std::string body, std::size_t maxBody, bool cut) const {
  if (port_ < 1 || port_ > 65535) return base::fail(base::Code::Invalid, "local host api: invalid port " + std::to_string(port_));
  if (!plainPath(path)) return base::fail(base::Code::Invalid, "local host api: invalid path");
  net::HttpRequest req;
  req.method = std::string(method);
  req.url = localHostURL(port_, path);
  if (method != "GET") {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(body);
  }
  net::HttpClientOptions o;
  o.maxBody = maxBody;
  o.failOverLimit = !cut;
  o.allowHttps = false;
  return net::httpDo(req, std::chrono::steady_clock::now() + timeout_, o);
}

base::Result<net::HttpResponse> localHostClient::get(std::string_view path, std::size_t maxBody, bool cut) const {
  return request("GET", path, {}, maxBody, cut);
}

base::Result<net::HttpResponse> localHostClient::send(std::string_view method, std::string_view path,
                                                      const base::OrderedJson& body, std::size_t maxBody,
                                                      bool cut) const {
  return request(method, path, base::dumpJson(body), maxBody, cut);
}

void from_json(base::JsonReader& r, vyrShareVerdict& v) { r.get("state", v.State).get("text", v.Text).get("reason", v.Reason); }

void from_json(base::JsonReader& r, vyrHostStatus& s) {
  r.get("version", s.Version).get("id", s.ID).get("name", s.Name).get("viewers", s.Viewers).get("pinSet", s.PinSet);
  r.get("share", s.Share).get("shareSwitch", s.ShareSwitch).get("sharing", s.Sharing).get("warnings", s.Warnings);
  r.get("relayToday", s.RelayTodayLine).get("account", s.AccountLine).get("inControl", s.InControl);
  r.get("bytesUp", s.BytesUp).get("grantSaved", s.GrantSaved).get("direct_bytes", s.DirectBytes);
  r.get("relay_bytes", s.RelayBytes).get("pinFails", s.PinFails).get("receipt", s.Receipt);
}

void from_json(base::JsonReader& r, vyrHostSession& s) {
  r.get("id", s.ID).get("who", s.Who).get("transport", s.Transport).get("seconds", s.Seconds);
}

void from_json(base::JsonReader& r, vyrHostChatMessage& m) {
  r.get("name", m.Name).get("text", m.Text).get("ts", m.Ts).get("fromHost", m.FromHost);
}

void from_json(base::JsonReader& r, vyrHostChat& c) { r.get("ver", c.Ver).get("messages", c.Messages); }

void from_json(base::JsonReader& r, vyrE2EStatus& e) { r.get("custom", e.Custom); }

void from_json(base::JsonReader& r, vyrServiceStatus& s) {
  r.get("supported", s.Supported).get("installed", s.Installed).get("running", s.Running);
}

void from_json(base::JsonReader& r, vyrAutostartStatus& s) {
  r.get("supported", s.Supported).get("installed", s.Installed).get("asked", s.Asked);
}

void from_json(base::JsonReader& r, vyrMenuStatus& s) { r.get("supported", s.Supported).get("installed", s.Installed); }

base::Result<vyrHostStatus> fetchVYRHost(const localHostClient& c) {
  auto r = c.get("/api/status");
  if (!r) return std::unexpected(r.error());
  if (r->statusCode != 200) return base::fail("host status: " + r->status);
  vyrHostStatus s;
  if (auto st = decodeBody(*r, s); !st) return std::unexpected(st.error());
  return s;
}

}  // namespace viewerapp
