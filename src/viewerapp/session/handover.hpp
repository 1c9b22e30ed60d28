#pragma once
// What this viewer knows of the other viewers attached to the same host:
// the host's viewer list, another viewer's unanswered request for control,
// the short lines viewers send each other through the host, and whether
// this viewer's own request for control waits for the host's outcome. It
// has a lock of its own that is never held together with the session
// model's lock; the session view reads it every frame.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "wire/keep.hpp"
#include "wire/msg.hpp"

namespace viewerapp {

// Another viewer's request for control. Two requests are the same one when
// every field is; the handover dialog binds an answer to the one it showed.
struct controlAsk {
  std::uint64_t From = 0;  // the asking viewer's ID in the viewer list
  std::string Name;
  std::string Why;  // the reason it gave
  bool operator==(const controlAsk&) const = default;
};

// One viewer-to-viewer line.
struct viewerLine {
  std::string Name;
  std::string Text;
  base::WallTime At{};  // when it was received or sent
  bool Self = false;    // this viewer's own line: marked here, never recognised by its name
  bool operator==(const viewerLine&) const = default;
};

// How many viewer lines are kept, oldest dropped first.
inline constexpr std::size_t kMaxViewerLines = 50;

// The answers to another viewer's request (the handover dialog picks one).
inline constexpr std::string_view kAnswerWatch = "watch";  // hand over, stay connected
inline constexpr std::string_view kAnswerLeave = "leave";  // hand over, leave once confirmed
inline constexpr std::string_view kAnswerRefuse = "refuse";

// What the tab says once this viewer has left by its answer "leave" and
// the host has ended its session (or the link has closed).
inline constexpr std::string_view kLeftSessionText = "You gave up control and left this session.";

class handover {
 public:
  // Readers, each a copy under the handover lock.
  std::vector<wire::Viewer> Viewers() const;
  // The viewers the host listed beyond those kept (a list is kept only up
  // to its bound).
  std::size_t More() const;
  // The listed viewers other than this one, those not kept included.
  int Others() const;
  std::optional<controlAsk> Ask() const;
  bool Pending() const;
  std::vector<viewerLine> Lines() const;
  // This viewer answered "leave" on the current link.
  bool Leaving() const;

  // The lock and the record; the session model changes them.
  mutable std::mutex mu;
  std::vector<wire::Viewer> viewers;
  std::size_t more = 0;        // listed beyond those kept
  std::uint64_t listShown = 0;  // the arrival number of the list shown
  std::uint64_t link = 0;       // raised by endLink: lists of an earlier link are not shown
  // Viewer lists are numbered as they arrive, on the read task: one that
  // is decoded elsewhere is shown only when no later one was shown first.
  std::atomic<std::uint64_t> listArrived{0};
  // Big lists waiting to be decoded away from the read task (arrival
  // number, link, the JSON); at most one task decodes them.
  struct bigList {
    std::uint64_t arrival = 0, link = 0;
    std::uint64_t ends = 0;  // the session's link ends when it came (App::linkEnds)
    wire::MsgText json;
  };
  std::mutex bigMu;
  std::deque<bigList> bigWaiting;
  bool bigRunning = false;
  std::optional<controlAsk> ask;
  std::deque<viewerLine> lines;
  bool pending = false;
  bool leaving = false;

  // Appends a line, dropping the oldest beyond kMaxViewerLines; under mu.
  void addLineLocked(viewerLine l);
  // Forgets everything (the session is bound to another target).
  void clear();
  // The link to the host ended, or a new one begins: everything here
  // belongs to that link. The viewers it listed and the lines said over it
  // are no longer true of the next one (which may reach a host started
  // anew), and no answer to a request that waited on it will come over
  // another. Clears the whole record; returns whether this viewer had
  // answered "leave" on that link.
  bool endLink();
};

}  // namespace viewerapp
