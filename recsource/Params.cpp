/*
 * Finds a parameter by name, ignoring ASCII letter case, and returns the first match in insertion
 * order.
 */
#include "Params.h"

#include <algorithm>

#include "DataSet.h"
#include "StrUtil.h"

TParam* TParams::FindParam(std::string_view name) {
  auto it = std::find_if(items_.begin(), items_.end(),
                         [&](const TParam& p) { return SameText(p.Name, name); });
  // The pointer points into the vector, so a later Add that grows it can leave the pointer
  // dangling.
  return it == items_.end() ? nullptr : &*it;
}

TParam& TParams::ParamByName(std::string_view name) {
  if (TParam* p = FindParam(name)) return *p;
  throw EDatabaseError("Parameter '" + std::string(name) + "' not found");
}
