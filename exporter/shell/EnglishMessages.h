// The English texts of the export tool, built into the program so that every message has a
// text whatever language files are installed.
#pragma once

#include <vector>

struct TMessageText {
  int number;
  const char* text;
};

// Sorted by number.
const std::vector<TMessageText>& EnglishMessages();
