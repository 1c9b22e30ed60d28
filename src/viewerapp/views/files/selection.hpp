#pragma once
// A pane's selection: the selected entry names, and a stamp that changes
// with every change of them. What the pane works out from its selection
// every frame (the chip's count and bytes over all rows) is worked out
// again only when the stamp moved, so a frame does not cost in proportion
// to the folder and the selection, whatever their size.
//
// "Select all" in a folder of 200,000 entries selects them without naming
// them one by one: the selection then holds the rows the pane showed, as
// what made them (the listing in name order, the hidden-files setting and
// the filter of that moment), and the few names a click added to them or
// took out of them since. A copy shares what it was made of and costs
// nothing whatever the selection's size (the transfer a click starts takes
// one to another task): the first change after a copy makes the selection
// its own again.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "viewerapp/files/dirlist.hpp"
#include "wire/msg.hpp"

namespace viewerapp {

// Every row a pane showed when Select all was pressed: the entries of a
// listing in name order that the pane showed with that hidden-files setting
// and that filter, and those rows as the pane had them.
struct wholeRows {
  dirList listing;  // in name order
  dirList shown;    // the rows the pane showed: exactly the entries of listing it shows
  bool showHidden = false;
  std::string filter;  // trimmed

  // Whether an entry of the listing is among them.
  bool holds(const wire::DirEntry& e) const;
  // The entry of that name among them, or null.
  const wire::DirEntry* find(std::string_view name) const;
};

class nameSel {
 public:
  nameSel() = default;
  nameSel(std::initializer_list<std::string> names);
  nameSel(const std::set<std::string>& names);  // NOLINT(google-explicit-constructor): a set of names is a selection
  nameSel(const nameSel& o);
  nameSel& operator=(const nameSel& o);
  nameSel(nameSel&&) noexcept = default;
  nameSel& operator=(nameSel&&) noexcept = default;
  nameSel& operator=(std::initializer_list<std::string> names);

  // Whether the name is selected.
  bool contains(const std::string& name) const;
  // The same for an entry of listing (the listing the pane's rows come
  // from): without a search by name while the selection holds the rows of
  // that very listing.
  bool contains(const wire::DirEntry& e, const dirList& listing) const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // Every selected name, one by one (for tests and small selections).
  std::set<std::string> names() const;

  bool insert(std::string name);
  std::size_t erase(const std::string& name);
  void clear();
  // Selects exactly the rows the pane shows, as they were made.
  void selectAll(std::shared_ptr<const wholeRows> all);
  // The rows Select all took, while the selection holds them (names added
  // or taken out since aside); null otherwise.
  const wholeRows* whole() const { return b_ ? b_->all.get() : nullptr; }
  // Over whole rows: the names taken out of them, and those added beside.
  const std::set<std::string>& removed() const;
  const std::set<std::string>& added() const;
  // Drops every selected name p says to drop. A selection over whole rows
  // is first named one by one: what goes is decided name by name (the
  // rows of a new listing of the folder, of which some went).
  template <class Pred>
  std::size_t eraseIf(Pred p) {
    if (!b_) return 0;
    if (b_->all) nameEach();
    body& b = own();
    const std::size_t n = std::erase_if(b.names, p);
    if (n) stamp_ = next();
    return n;
  }

  // Changes whenever the selection does; never the same for two different
  // selections seen by one pane.
  std::uint64_t stamp() const { return stamp_; }

  bool operator==(const nameSel& o) const { return names() == o.names(); }
  bool operator==(const std::set<std::string>& o) const { return names() == o; }

 private:
  struct body {
    std::set<std::string> names;  // explicit: the selection; over whole rows: names added beside them
    std::set<std::string> minus;  // over whole rows: names taken out of them
    std::shared_ptr<const wholeRows> all;
  };
  static std::uint64_t next() {
    static std::atomic<std::uint64_t> n{0};
    return ++n;
  }
  // The body, made this selection's own (cloned when a copy shares it).
  body& own();
  // Turns a selection over whole rows into the same names, one by one.
  void nameEach();

  std::shared_ptr<body> b_;
  // A copy shares the body: neither changes it from then on.
  mutable bool shared_ = false;
  std::uint64_t stamp_ = 0;
};

}  // namespace viewerapp
