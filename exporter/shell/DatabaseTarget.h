// The database writers of the connection layer for the export run: a run whose target is a
// database table gets the writer of its target interface, connected by the opening routines.
#pragma once

#include "ExportRun.h"

TDatabaseWriterFactory ConnectionLayerDatabaseWriter();
