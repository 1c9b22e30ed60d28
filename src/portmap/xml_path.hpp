#pragma once
// Element lookups by local name (the part after any namespace prefix), the
// way the gateway's XML is read: prefixes differ between gateways and mean
// nothing to us.
#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace portmap {

std::string_view localName(const char* qualified);
// The first child element with that local name; an empty node when none.
pugi::xml_node childNamed(const pugi::xml_node& n, std::string_view local);
std::vector<pugi::xml_node> childrenNamed(const pugi::xml_node& n, std::string_view local);
// Follows "a>b>c" from n, taking the first match at each step.
pugi::xml_node pathNamed(const pugi::xml_node& n, std::string_view path);

}  // namespace portmap
