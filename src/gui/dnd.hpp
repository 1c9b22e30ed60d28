#pragma once
// In-window drag and drop with typed payloads.
//
// A Draggable is the source: pressed and moved, it shows a preview under
// the pointer; released over a drop target that accepts its MIME type, the
// target's request reaches the source as a Request event, and the source
// answers with offer(), whose data reaches the target as a Data event in
// the next frame. Targets register with dropTarget() and read their tag's
// transferEvents(): Initiate when a drag of an accepted type begins, Data on
// a drop, Cancel when the drag ends.
#include <optional>
#include <string>

#include "gui/gesture.hpp"

namespace gui {

class Draggable {
 public:
  std::string mime;  // the type of what it carries
  Buttons buttons = button::Primary;
  float slopPx = 4;

  // Lays content out and registers the source over it; while dragging, the
  // preview is drawn at the pointer, over everything else.
  Dimensions layout(Context& ctx, Widget content, Widget preview);
  bool dragging() const { return drag_.dragging(); }
  // The press and the current point while dragging, local to the source.
  PointF pressPos() const { return drag_.start(); }
  PointF pos() const { return drag_.pos(); }
  // The type a target asked for when the drag was dropped on it, once.
  std::optional<std::string> requested(Context& ctx);
  // Answers a request with the data.
  void offer(Context& ctx, std::string_view mimeType, std::string data) {
    ctx.offer(this, mimeType, std::move(data));
  }
  // Answers it with a stream the target reads.
  void offer(Context& ctx, std::string_view mimeType, std::shared_ptr<ReadStream> data) {
    ctx.offerStream(this, mimeType, std::move(data));
  }

 private:
  void update(Context& ctx);
  Drag drag_;
  bool wasDragging_ = false;
  uint64_t seen_ = ~uint64_t(0);  // the frame whose drag events were taken
  std::optional<std::string> request_;
};

}  // namespace gui
