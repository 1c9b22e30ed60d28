#include "uitext/uitext.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "uitext/lang_order.hpp"
#include "uitext/table.hpp"

namespace uitext {
namespace detail {

std::string_view lookup(std::span<const Table* const> tables, int column,
                        std::string_view text) noexcept {
  if (column < 0 || column >= kColumns || text.empty()) return text;
  for (const Table* table : tables) {
    if (const Row* row = table->find(text)) {
      std::string_view tr = row->tr[static_cast<std::size_t>(column)];
      return tr.empty() ? text : tr;
    }
  }
  return text;
}

std::vector<Lang> orderLangs(std::vector<Lang> langs) {
  std::stable_sort(langs.begin(), langs.end(), [](const Lang& a, const Lang& b) {
    bool aEn = a.Code == "en", bEn = b.Code == "en";
    if (aEn != bEn) return aEn;
    return a.Code < b.Code;
  });
  return langs;
}

}  // namespace detail

namespace {

// A language's code together with its table column, published as one value
// so a reader never pairs one language's code with another's texts.
struct State {
  std::string_view code;
  int column;  // -1: English, no table
};

constexpr State kStates[] = {
    {"en", -1},
    {"mk", detail::kMk},
    {"sv", detail::kSv},
    {"da", detail::kDa},
    {"es", detail::kEs},
};

constexpr Lang kLangs[] = {
    {"en", "English"},
    {"da", "Dansk"},
    {"es", "Español"},
    {"mk", "Македонски"},
    {"sv", "Svenska"},
};

// Session texts first: an entry there replaces a main-table entry with the
// same key.
constinit const std::array<const detail::Table*, 5> kTables = {&detail::sessionTable, &detail::mainTable,
                                                               &detail::checksTable, &detail::homeTable,
                                                               &detail::filesTable};

constinit std::atomic<const State*> current{&kStates[0]};

// The watchers of language changes, called without the lock held. Never
// destroyed: a window's thread may still unregister while the process ends.
struct Watchers {
  std::mutex mu;
  std::uint64_t next = 0;
  std::map<std::uint64_t, std::shared_ptr<const std::function<void()>>> fns;
};
Watchers& watchers() {
  // In static storage, made on first use and never destroyed (nor taken
  // from the heap: Set allocates nothing while nobody watches).
  alignas(Watchers) static unsigned char storage[sizeof(Watchers)];
  static Watchers* w = new (storage) Watchers;
  return *w;
}

}  // namespace

std::vector<Lang> Langs() {
  return detail::orderLangs(std::vector<Lang>(std::begin(kLangs), std::end(kLangs)));
}

void Set(std::string_view code) {
  const State* next = &kStates[0];
  for (const State& s : kStates)
    if (s.code == code) next = &s;
  const State* before = current.exchange(next, std::memory_order_acq_rel);
  if (before == next) return;
  std::vector<std::shared_ptr<const std::function<void()>>> call;
  {
    Watchers& w = watchers();
    std::lock_guard lk(w.mu);
    for (auto& [id, fn] : w.fns) call.push_back(fn);
  }
  for (auto& fn : call) (*fn)();
}

std::function<void()> Watch(std::function<void()> fn) {
  if (!fn) return [] {};
  Watchers& w = watchers();
  std::uint64_t id;
  {
    std::lock_guard lk(w.mu);
    id = w.next++;
    w.fns.emplace(id, std::make_shared<const std::function<void()>>(std::move(fn)));
  }
  return [id] {
    Watchers& w = watchers();
    std::lock_guard lk(w.mu);
    w.fns.erase(id);
  };
}

std::string_view Current() noexcept {
  return current.load(std::memory_order_acquire)->code;
}

std::string_view T(std::string_view text) noexcept {
  const State* s = current.load(std::memory_order_acquire);
  return detail::lookup(kTables, s->column, text);
}

namespace {

// Puts the values, in order, in the format's places of one kind ("%d" or
// "%s"); "%%" is a percent sign, and a place left without a value stays as
// it is. A value put in is not read again, so a "%s" inside it stays text.
template <class V, class Put>
std::string fillPlaces(std::string_view format, std::initializer_list<V> values, char kind, std::size_t each,
                       Put put) {
  std::string out;
  out.reserve(format.size() + each * values.size());
  auto next = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (format[i + 1] == kind && next != values.end()) {
        put(out, *next++);
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

}  // namespace

std::string FillCounts(std::string_view format, std::initializer_list<std::int64_t> values) {
  return fillPlaces(format, values, 'd', 8, [](std::string& out, std::int64_t v) { out += std::to_string(v); });
}

std::string Grouped(std::int64_t n) {
  const std::string_view lang = Current();
  const std::string_view sep = lang == "en" ? "," : lang == "sv" ? "\u00a0" : ".";
  const std::string digits = std::to_string(n);
  const std::size_t sign = n < 0 ? 1 : 0;
  std::string out(digits.substr(0, sign));
  for (std::size_t i = sign; i < digits.size(); ++i) {
    if (i > sign && (digits.size() - i) % 3 == 0) out += sep;
    out += digits[i];
  }
  return out;
}

std::string FillGrouped(std::string_view format, std::initializer_list<std::int64_t> values) {
  return fillPlaces(format, values, 'd', 12, [](std::string& out, std::int64_t v) { out += Grouped(v); });
}

std::string FillTexts(std::string_view format, std::initializer_list<std::string_view> values) {
  return fillPlaces(format, values, 's', 16, [](std::string& out, std::string_view v) { out += v; });
}

}  // namespace uitext
