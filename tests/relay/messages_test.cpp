// The protocol's messages: exact request texts and the reading of answers.
#include <gtest/gtest.h>

#include "relay/messages.hpp"

namespace {

// Texts are compared character by character, so a new, missing or reordered member fails here. An
// empty account is still written in a lookup, while a probe has no account member at all.
TEST(RelayMessages, RequestsCarryExactlyTheirMembersInSortedOrder) {
  EXPECT_EQ(relay::lookupRequest("1234567890", "T", ""),
            R"({"account":"","role":"lookup","target":"1234567890","token":"T"})");
  EXPECT_EQ(relay::viewerRequest("1234567890", "T", "viewer-00", "acct"),
            R"({"account":"acct","device":"viewer-00","role":"viewer","target":"1234567890","token":"T"})");
  EXPECT_EQ(relay::probeRequest("1234567890", "T"), R"({"role":"probe","target":"1234567890","token":"T"})");
  // The two lists run in parallel: the token at a position belongs to the target at the same
  // position.
  EXPECT_EQ(relay::probeManyRequest({"1", "2"}, {"T1", "T2"}),
            R"({"role":"probe","targets":["1","2"],"tokens":["T1","T2"]})");
  EXPECT_EQ(relay::watchRequest({"1"}, {"T1"}), R"({"role":"watch","targets":["1"],"tokens":["T1"]})");
  // Text from elsewhere stays inside its member.
  EXPECT_EQ(relay::probeRequest("1\",\"role\":\"x", "T"),
            R"({"role":"probe","target":"1\",\"role\":\"x","token":"T"})");
}

TEST(RelayMessages, PunchRequests) {
  relay::PunchRequest r;
  r.target = "1234567890";
  r.token = "T";
  r.account = "";
  r.ep = "203.0.113.5:40000";
  r.eps = {"203.0.113.5:40000", "[2001:db8::1]:40000"};
  r.device = "viewer-00";
  // "control" is written even when false, whereas "v6", "wide" and "test" appear only when true.
  EXPECT_EQ(relay::encodePunchRequest(r),
            R"({"account":"","control":false,"device":"viewer-00","ep":"203.0.113.5:40000",)"
            R"("eps":["203.0.113.5:40000","[2001:db8::1]:40000"],"role":"punch","target":"1234567890","token":"T"})");

  // The birthday punch over IPv6 flags, a reverse dial, a connectivity test
  // (without the account).
  r.wide = true;
  r.v6 = true;
  r.control = true;
  EXPECT_EQ(relay::encodePunchRequest(r),
            R"({"account":"","control":true,"device":"viewer-00","ep":"203.0.113.5:40000",)"
            R"("eps":["203.0.113.5:40000","[2001:db8::1]:40000"],"role":"punch","target":"1234567890","token":"T",)"
            R"("v6":true,"wide":true})");
  // This request never sets an account, and its text has no such member, while an unset device, ep
  // and eps are still written as empty values.
  relay::PunchRequest t;
  t.role = "rdial";
  t.target = "1";
  t.token = "T";
  t.test = true;
  EXPECT_EQ(relay::encodePunchRequest(t),
            R"({"control":false,"device":"","ep":"","eps":[],"role":"rdial","target":"1","test":true,"token":"T"})");
}

TEST(RelayMessages, CandidatesAreReadWhateverTheLetterCase) {
  // Reading takes two steps: decodeAnswer finds the type, then decodeCandidates reads the fields
  // from the same body. Names match in any letter case, and the unknown "extra" is skipped.
  auto a = relay::decodeAnswer(
      R"({"Type":"candidates","ONLINE":true,"reflexive":"203.0.113.9","Lan":["192.168.1.20","10.0.0.5"],)"
      R"("ip6":["2001:db8::5"],"port":9150,"Mapped":40001,"nat":"cone","version":"3.0.38","samePublic":true,)"
      R"("reason":"","extra":{"x":1}})");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->type, "candidates");
  auto c = relay::decodeCandidates(a->body());
  ASSERT_TRUE(c.has_value()) << c.error().message();
  relay::Candidates want;
  want.Online = true;
  want.Reflexive = "203.0.113.9";
  want.LAN = {"192.168.1.20", "10.0.0.5"};
  want.IP6 = {"2001:db8::5"};
  want.Port = 9150;
  want.Mapped = 40001;
  want.Nat = "cone";
  want.Version = "3.0.38";
  want.SamePublic = true;
  // Comparing whole structs also catches a field that was filled though it should have kept its
  // default.
  EXPECT_EQ(*c, want);
}

// Bad values are dropped one at a time and the rest of the answer survives. An address must be a
// bare IP: a host name, a port, brackets, a zone such as "%eth0" or a trailing blank rules it out,
// but the good entries beside it stay.
TEST(RelayMessages, CandidatesCannotReshapeAnAddressOrATextLine) {
  auto a = relay::decodeAnswer(
      R"({"type":"candidates","online":true,"reflexive":"evil.example/x?y#","lan":["192.168.1.20","a.b:1/p",)"
      R"("192.168.1.21 "],"ip6":["2001:db8::5","[2001:db8::6]","fe80::1%eth0"],"port":70000,"mapped":-1,)"
      R"("nat":"cone\r\nforged","version":"3.0\u001b[31m.38","reason":"not-\u0007connected"})");
  ASSERT_TRUE(a.has_value());
  auto c = relay::decodeCandidates(a->body());
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Reflexive, "");
  EXPECT_EQ(c->LAN, std::vector<std::string>{"192.168.1.20"});
  EXPECT_EQ(c->IP6, std::vector<std::string>{"2001:db8::5"});
  // 70000 is above 65535 and the mapped port is negative; both become 0 instead of failing the
  // decode.
  EXPECT_EQ(c->Port, 0);
  EXPECT_EQ(c->Mapped, 0);
  // CR and LF are removed, not replaced, so the two halves join into one word and can't start a
  // new line in a log.
  EXPECT_EQ(c->Nat, "coneforged");
  EXPECT_EQ(c->Version, "3.0[31m.38");
  EXPECT_EQ(c->Reason, "not-connected");
}

// An answer must be a JSON object, and its type, if there is one, a string. A missing type is no
// error: it reads as empty, which leaves the caller to pass over the message.
TEST(RelayMessages, WhatDoesNotDecode) {
  EXPECT_FALSE(relay::decodeAnswer("not json").has_value());
  EXPECT_FALSE(relay::decodeAnswer("[1,2]").has_value());
  EXPECT_FALSE(relay::decodeAnswer(R"({"type":5})").has_value());
  auto untyped = relay::decodeAnswer(R"({"online":true})");
  ASSERT_TRUE(untyped.has_value());
  EXPECT_EQ(untyped->type, "");

  // A member of the wrong type spoils the candidates.
  auto a = relay::decodeAnswer(R"({"type":"candidates","online":"yes"})");
  ASSERT_TRUE(a.has_value());
  // A wrong type fails the whole decode, unlike an out-of-range port, which only turns into 0. The
  // quoted "9150" below is not converted to a number either.
  EXPECT_FALSE(relay::decodeCandidates(a->body()).has_value());
  auto b = relay::decodeAnswer(R"({"type":"candidates","port":"9150"})");
  EXPECT_FALSE(relay::decodeCandidates(b->body()).has_value());

  auto e = relay::decodeAnswer(R"({"type":"error","message":7})");
  ASSERT_TRUE(e.has_value());
  // The answer itself still decodes; just the one member asked for as text comes back
  // empty-handed.
  EXPECT_FALSE(e->text("message").has_value());
  auto m = relay::decodeAnswer(R"({"type":"error","MESSAGE":"no"})");
  // text() ignores the letter case of the member's name, as the candidates do.
  EXPECT_EQ(m->text("message"), "no");
}

}  // namespace
