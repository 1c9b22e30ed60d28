/*
 * Walks pugixml trees one level at a time, comparing element names with the prefix cut off; the
 * path walk repeats the single-child lookup.
 */
#include "portmap/xml_path.hpp"

namespace portmap {

std::string_view localName(const char* qualified) {
  std::string_view q(qualified);
  auto colon = q.find(':');
  return colon == std::string_view::npos ? q : q.substr(colon + 1);
}

pugi::xml_node childNamed(const pugi::xml_node& n, std::string_view local) {
  for (auto c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && localName(c.name()) == local) return c;
  return {};
}

std::vector<pugi::xml_node> childrenNamed(const pugi::xml_node& n, std::string_view local) {
  std::vector<pugi::xml_node> out;
  for (auto c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && localName(c.name()) == local) out.push_back(c);
  return out;
}

// For "a>b" the first pass looks up "a" and leaves "b"; the second finds no '>', takes the rest
// and empties the path. A missing step ends the walk with an empty node; an empty path returns n
// itself.
pugi::xml_node pathNamed(const pugi::xml_node& n, std::string_view path) {
  pugi::xml_node cur = n;
  while (cur && !path.empty()) {
    auto gt = path.find('>');
    cur = childNamed(cur, path.substr(0, gt));
    path = gt == std::string_view::npos ? std::string_view{} : path.substr(gt + 1);
  }
  return cur;
}

}  // namespace portmap
