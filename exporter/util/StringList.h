// Lines of "name=value", as the mapping lists and column-width lists use them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "StrUtil.h"

using TStringList = std::vector<std::string>;

// The text before the first "=" (the whole line when there is none).
inline std::string_view NameOfLine(std::string_view line) {
  return line.substr(0, line.find('='));
}
// The text after the first "=" (empty when there is none).
inline std::string_view ValueOfLine(std::string_view line) {
  const std::size_t eq = line.find('=');
  return eq == std::string_view::npos ? std::string_view{} : line.substr(eq + 1);
}
// Position of the first line whose name matches (case-insensitive), -1 when none.
inline int IndexOfName(const TStringList& list, std::string_view name) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (SameText(NameOfLine(list[i]), name)) return static_cast<int>(i);
  return -1;
}
