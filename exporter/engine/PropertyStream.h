// Published settings of a writer and their binary component stream ("TPF0"), the format in
// which the platform streamed components. Only what the writers publish is supported:
// booleans, integers, enumeration identifiers, strings and string lists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Stream.h"
#include "StringList.h"

enum class TPropKind { Boolean, Integer, Enum, String, StringList };
using TPropValue = std::variant<bool, std::int64_t, std::string, TStringList>;

struct TPropInfo {
  std::string Name;
  TPropKind Kind;
  std::function<TPropValue()> Get;
  // Throws when the value is of the wrong kind or no identifier of the enumeration.
  std::function<void(const TPropValue&)> Set;
  // Ordinals are written when they differ from their default; strings and lists when not
  // empty (they have no default).
  std::optional<TPropValue> Default;
  // Settings that must never reach a file (passwords) are not stored.
  bool Stored = true;
};

using TPropertyList = std::vector<TPropInfo>;

// Writes `class_name` with an empty component name whose sub-object `prefix` carries the
// stored properties of `props` ("MoxExport.ExportMode", ...). Strings are written in the
// ANSI code page, as the format's 8-bit strings are.
void WriteComponentStream(TStream& out, std::string_view class_name, std::string_view prefix,
                          const TPropertyList& props);
// Reads a stream written that way and sets the properties it names. Every length is checked
// against the stream; an unknown class or property name, a value of the wrong kind or a
// truncated stream throws, naming what was wrong.
void ReadComponentStream(TStream& in, std::string_view class_name, std::string_view prefix,
                         const TPropertyList& props);
