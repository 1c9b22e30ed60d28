// Where the Home says what became of a write to the host component: each
// outcome with the control it answers, and nowhere else, each place keeping
// its own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/scope.hpp"
#include "base/signal.hpp"
#include "tests/home/page_rig.hpp"
#include "uitext/uitext.hpp"

namespace {

using namespace hometest;
using namespace viewerapp;

// The box of the first drawn text that holds t, in this frame.
std::optional<gui::RectF> textBox(const pageRig& r, std::string_view t) {
  for (const auto& d : r.fr.inspect())
    if (d.kind == gui::DrawKind::Text && d.text.find(t) != std::string::npos) return d.bounds;
  return std::nullopt;
}

// A host chat message's "Message sent." stands under the chat's composer,
// the share switch's note beside the switch, the wait for a PIN's late
// answer and then "Unattended PIN updated." under the PIN field (not under
// the key's): none of them on another page, or under another control, and
// a newer outcome of one control does not take the place of another's.
TEST(HomeOutcomes, EachOutcomeShowsWithTheControlItAnswers) {
  uitext::Set("en");
  localHostSettings api0;
  api0.writeTimeout = 300ms;
  pageRig r(true, {1280, 2000}, api0);
  vyrHome& h = *r.h;
  r.api->setStatus("shareSwitch", true);
  r.api->setStatus("sharing", true);
  ASSERT_TRUE(r.online());
  auto on = [&](int page, std::string_view t) {
    h.section = page;
    r.frame();
    return textBox(r, t);
  };
  constexpr std::string_view kSent = "Message sent.", kStopped = "Sharing stopped. Nobody can reach this device.",
                             kWaiting = "Waiting for the Host to answer", kUpdated = "Unattended PIN updated.";

  // The host chat: under its composer, on the Share page only.
  h.section = pageShare;
  h.hostChatEd.setText("hello");
  ASSERT_TRUE(r.click(&h.sendHostChatBtn));
  ASSERT_TRUE(h.state->flushSaves(20s));
  ASSERT_TRUE(on(pageShare, kSent)) << "the chat's note is not on the Share page";
  const auto send = r.fr.rectOf(&h.sendHostChatBtn);
  ASSERT_TRUE(send);
  EXPECT_GT(on(pageShare, kSent)->min.y, send->max.y) << "the chat's note is not under its composer";
  EXPECT_FALSE(on(pageSettings, kSent)) << "the chat's note under the Settings page's credentials";
  EXPECT_FALSE(on(pageKeys, kSent)) << "the chat's note on the Keys page";

  // The share switch: beside the switch, above the host chat.
  h.section = pageShare;
  ASSERT_TRUE(r.click(&h.shareSwitchBtn));
  ASSERT_TRUE(h.state->flushSaves(20s));
  const auto stopped = on(pageShare, kStopped);
  ASSERT_TRUE(stopped) << "the switch's note is not on the Share page";
  EXPECT_LT(stopped->max.y, on(pageShare, kSent)->min.y) << "the switch's note is not above the chat";
  EXPECT_TRUE(on(pageShare, kSent)) << "the switch's note took the place of the chat's";
  EXPECT_FALSE(on(pageKeys, kStopped)) << "the switch's note on the Keys page";
  EXPECT_FALSE(on(pageSettings, kStopped)) << "the switch's note on the Settings page";

  // A PIN the Host answers late: the wait, then the note, under the PIN.
  base::Signal answer;
  auto freed = base::defer([answer] { answer.fire(); });  // also when the test stops early
  r.api->script("POST", "/api/pin", Script::heldOnceUntil(answer));
  h.section = pageSettings;
  r.frame();
  h.pinEd.setText("2468");
  ASSERT_TRUE(r.click(&h.savePINBtn));
  ASSERT_TRUE(r.api->awaitHits("POST", "/api/pin", 1));
  ASSERT_TRUE(eventually([&] { return on(pageSettings, kWaiting).has_value(); }));
  const auto pinField = r.fr.rectOf(static_cast<gui::Editor*>(&h.pinEd));
  const auto keyField = r.fr.rectOf(static_cast<gui::Editor*>(&h.hostKeyEd));
  ASSERT_TRUE(pinField && keyField);
  auto underThePin = [&](const gui::RectF& b) {
    // Below the PIN field, and in its column when the two fields stand side
    // by side (else above the key's field).
    if (b.min.y <= pinField->max.y) return false;
    return keyField->min.x > pinField->max.x ? b.min.x < keyField->min.x : b.max.y < keyField->min.y;
  };
  EXPECT_TRUE(underThePin(*on(pageSettings, kWaiting))) << "the wait is not under the PIN field";
  EXPECT_FALSE(on(pageShare, kWaiting)) << "the wait for the PIN on the Share page";
  EXPECT_FALSE(on(pageKeys, kWaiting)) << "the wait for the PIN on the Keys page";
  answer.fire();
  ASSERT_TRUE(h.state->flushSaves(20s));
  ASSERT_TRUE(eventually([&] { return on(pageSettings, kUpdated).has_value(); }));
  EXPECT_TRUE(underThePin(*on(pageSettings, kUpdated))) << "the PIN's note is not under the PIN field";
  EXPECT_FALSE(on(pageSettings, kWaiting));
  EXPECT_FALSE(on(pageShare, kUpdated)) << "the PIN's note on the Share page";
  // The others keep theirs.
  EXPECT_TRUE(on(pageShare, kSent));
  EXPECT_TRUE(on(pageShare, kStopped));
  EXPECT_FALSE(on(pageSettings, kSent));
}

}  // namespace
