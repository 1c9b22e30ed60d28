#pragma once
// A pane's selection: the set of selected entry names, and a stamp that
// changes with every change of the set. What the pane works out from its
// selection every frame (the chip's count and bytes over all rows) is
// worked out again only when the stamp moved, so a frame does not cost in
// proportion to the folder and the selection, whatever their size.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>

namespace viewerapp {

class nameSel {
 public:
  using const_iterator = std::set<std::string>::const_iterator;
  using iterator = const_iterator;
  using value_type = std::string;

  nameSel() = default;
  nameSel(std::initializer_list<std::string> names) : s_(names), stamp_(next()) {}
  nameSel(const nameSel& o) : s_(o.s_), stamp_(next()) {}
  nameSel& operator=(const nameSel& o) {
    s_ = o.s_;
    stamp_ = next();
    return *this;
  }
  nameSel& operator=(std::initializer_list<std::string> names) {
    s_ = names;
    stamp_ = next();
    return *this;
  }

  bool contains(const std::string& name) const { return s_.contains(name); }
  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  const_iterator begin() const { return s_.begin(); }
  const_iterator end() const { return s_.end(); }
  const std::set<std::string>& names() const { return s_; }
  operator const std::set<std::string>&() const { return s_; }  // NOLINT(google-explicit-constructor)

  bool insert(std::string name) {
    const bool added = s_.insert(std::move(name)).second;
    if (added) stamp_ = next();
    return added;
  }
  std::size_t erase(const std::string& name) {
    const std::size_t n = s_.erase(name);
    if (n) stamp_ = next();
    return n;
  }
  void clear() {
    if (s_.empty()) return;
    s_.clear();
    stamp_ = next();
  }
  template <class Pred>
  std::size_t eraseIf(Pred p) {
    const std::size_t n = std::erase_if(s_, p);
    if (n) stamp_ = next();
    return n;
  }

  // Changes whenever the set does; never the same for two different sets
  // seen by one pane.
  std::uint64_t stamp() const { return stamp_; }

  bool operator==(const nameSel& o) const { return s_ == o.s_; }
  bool operator==(const std::set<std::string>& o) const { return s_ == o; }

 private:
  static std::uint64_t next() {
    static std::atomic<std::uint64_t> n{0};
    return ++n;
  }
  std::set<std::string> s_;
  std::uint64_t stamp_ = 0;
};

}  // namespace viewerapp
