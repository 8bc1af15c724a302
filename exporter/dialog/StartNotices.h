// What the visible start shows before the main window: the warnings of the start (damaged
// settings, a language that could not be loaded) and, on the very first run, the help pages.
// Boxes would stand in the way of a batch run, so with arguments the warnings go to the error
// output instead.
#pragma once

#include <string>
#include <vector>

#include "StartUp.h"

void ShowStartNotices(const TStartUp& start, const std::vector<std::string>& help_folders);
