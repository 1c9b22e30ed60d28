#pragma once
// The host double's clipboard: setting it sends the item to the viewer as
// the host does when its own clipboard changes; reading it gives what the
// viewer sent, newest last.
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "testkit/host/host_session.hpp"

namespace testkit {

inline base::Status setHostClipboardText(HostSession& s, const std::string& text) {
  wire::Msg m;
  m.Kind = "clipboard";
  m.Text = text;
  return s.sendCtrl(m);
}

inline base::Status setHostClipboardImage(HostSession& s, base::ByteView png) {
  wire::Msg m;
  m.Kind = "clipboard-image";
  m.Text = base::base64Encode(png);
  return s.sendCtrl(m);
}

// Every clipboard item the viewer sent: texts, and pictures as decoded PNG
// bytes.
struct ViewerClipboard {
  std::vector<std::string> texts;
  std::vector<base::Bytes> images;
};

inline ViewerClipboard hostClipboardFromViewer(const HostSession& s) {
  ViewerClipboard out;
  for (const auto& m : s.ctrlSeen()) {
    if (m.Kind == "clipboard") out.texts.push_back(m.Text);
    if (m.Kind == "clipboard-image") {
      auto png = base::base64Decode(m.Text);
      out.images.push_back(png ? *png : base::Bytes());
    }
  }
  return out;
}

}  // namespace testkit
