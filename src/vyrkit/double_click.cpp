/*
 * Pairs single clicks into double ones; two in the same frame pair at 0 ms, and a third starts a
 * new pair.
 */
#include "vyrkit/double_click.hpp"

#include <chrono>

namespace vyrkit {

void doubleClick(gui::Clickable& click, gui::Time& last, gui::function_ref<void()> action, gui::Context& ctx) {
  using namespace std::chrono_literals;
  for (size_t n = click.clicks(ctx).size(); n > 0; --n) {
    if (last != gui::Time{} && ctx.now - last <= 500ms && ctx.now >= last) {
      last = gui::Time{};
      action();
    } else {
      last = ctx.now;
    }
  }
}

}  // namespace vyrkit
