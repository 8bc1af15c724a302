// The columns a view shows of its table: what the print reports, the export wizard and
// "Export to CSV" take from the grid.
#pragma once

#include <QString>
#include <vector>

struct TViewColumn {
  int field = -1;       // field index in the table
  QString field_name;
  QString title;
  int width = 64;       // pixels on screen
};

using TViewColumns = std::vector<TViewColumn>;
