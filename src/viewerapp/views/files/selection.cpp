/*
 * Keeps a selection as a body that copies share until one of them changes. insert and erase first
 * test contains, then take a private body through own() and draw a new stamp, so a call that
 * changes nothing neither clones nor moves the stamp. Over whole rows the selection is the shown
 * rows less minus, plus names; otherwise it is names alone.
 */
#include "viewerapp/views/files/selection.hpp"

#include "viewerapp/views/files/sort.hpp"

namespace viewerapp {

bool wholeRows::holds(const wire::DirEntry& e) const { return paneShows(e, showHidden, filter); }

const wire::DirEntry* wholeRows::find(std::string_view name) const {
  const wire::DirEntry* e = listing.find(name);
  return e && holds(*e) ? e : nullptr;
}

nameSel::nameSel(std::initializer_list<std::string> names) : nameSel(std::set<std::string>(names)) {}

nameSel::nameSel(const std::set<std::string>& names) : stamp_(next()) {
  if (names.empty()) return;
  b_ = std::make_shared<body>();
  b_->names = names;
}

// Both sides are flagged, so whichever changes first clones. The flag stays set even if the other
// side is gone by then, which costs one spare clone at most.
nameSel::nameSel(const nameSel& o) : b_(o.b_), shared_(o.b_ != nullptr), stamp_(next()) {
  if (b_) o.shared_ = true;
}

nameSel& nameSel::operator=(const nameSel& o) {
  if (this == &o) return *this;
  b_ = o.b_;
  shared_ = b_ != nullptr;
  if (b_) o.shared_ = true;
  stamp_ = next();
  return *this;
}

nameSel& nameSel::operator=(std::initializer_list<std::string> names) { return *this = nameSel(names); }

nameSel::body& nameSel::own() {
  if (!b_) {
    b_ = std::make_shared<body>();
    shared_ = false;
  } else if (shared_) {
    // Another selection shares the body, and may be reading it on another
    // task: this one takes a copy of its own and changes that.
    b_ = std::make_shared<body>(*b_);
    shared_ = false;
  }
  return *b_;
}

// Builds a new body rather than editing the old one, which copies may still read. The stamp stays,
// as the selected names are the same.
void nameSel::nameEach() {
  if (!b_ || !b_->all) return;
  auto b = std::make_shared<body>();
  b->names = names();
  b_ = std::move(b);
  shared_ = false;
}

bool nameSel::contains(const std::string& name) const {
  if (!b_) return false;
  if (b_->names.contains(name)) return true;
  if (!b_->all || b_->minus.contains(name)) return false;
  return b_->all->find(name) != nullptr;
}

bool nameSel::contains(const wire::DirEntry& e, const dirList& listing) const {
  if (!b_) return false;
  // Filter and hidden-files setting can be tested on the entry itself only if it comes from the
  // very listing held; otherwise the name is looked up.
  if (!b_->all || !b_->all->listing.sameAs(listing)) return contains(e.Name);
  if (b_->names.contains(e.Name)) return true;
  return !b_->minus.contains(e.Name) && b_->all->holds(e);
}

std::size_t nameSel::size() const {
  if (!b_) return 0;
  const std::size_t whole = b_->all ? b_->all->shown.size() : 0;
  // With 200,000 rows shown, 3 taken out and 1 added: 200,000 - 3 + 1 = 199,998. The min keeps the
  // unsigned subtraction from wrapping.
  return whole - std::min(whole, b_->minus.size()) + b_->names.size();
}

std::set<std::string> nameSel::names() const {
  if (!b_) return {};
  std::set<std::string> out = b_->names;
  if (b_->all)
    for (const auto& e : b_->all->shown)
      if (!b_->minus.contains(e.Name)) out.insert(e.Name);
  return out;
}

bool nameSel::insert(std::string name) {
  if (contains(name)) return false;
  body& b = own();
  // A row taken out earlier goes back by leaving minus. Only names outside the whole rows reach
  // names, so size() does not count a row twice.
  if (b.all && b.minus.erase(name) > 0) {
    stamp_ = next();
    return true;
  }
  b.names.insert(std::move(name));
  stamp_ = next();
  return true;
}

std::size_t nameSel::erase(const std::string& name) {
  if (!contains(name)) return 0;
  body& b = own();
  if (b.names.erase(name) == 0) b.minus.insert(name);
  stamp_ = next();
  return 1;
}

void nameSel::clear() {
  if (!b_) return;
  b_.reset();
  shared_ = false;
  stamp_ = next();
}

void nameSel::selectAll(std::shared_ptr<const wholeRows> all) {
  b_ = std::make_shared<body>();
  shared_ = false;
  b_->all = std::move(all);
  stamp_ = next();
}

const std::set<std::string>& nameSel::removed() const {
  static const std::set<std::string> none;
  return b_ ? b_->minus : none;
}

const std::set<std::string>& nameSel::added() const {
  static const std::set<std::string> none;
  return b_ ? b_->names : none;
}

}  // namespace viewerapp
