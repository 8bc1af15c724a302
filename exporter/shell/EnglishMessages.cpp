/*
 * Gives the English text of each numbered message as one table, built on first use. The entries
 * are written as number and text pairs, then sorted by number so the table comes back in ascending
 * order. Callers get a reference to the same static vector on every call. Some texts carry %d and
 * %s placeholders for counts and names. Several end with a colon and are used through
 * FileNameDetail, which puts a file name or other detail after them.
 */
#include "EnglishMessages.h"

#include <algorithm>

// The wording is ours. Texts that report a mistake in a command line name the options a user
// has to look at. Keep the numbers ascending.
const std::vector<TMessageText>& EnglishMessages() {
  // A lambda runs once to initialize the function-local static. The language makes that
  // initialization happen a single time, even when the first calls come from several threads, and
  // every later call skips it.
  static const std::vector<TMessageText> table = [] {
    // The numbers leave gaps and fall into several ranges, so an entry's position says nothing
    // about its number. In 159 and 160, "%#%" is the list separator that users type, written out
    // as is, not a placeholder.
    std::vector<TMessageText> t = {
        {1, "%d records copied to the clipboard."},
        {2, "%d records exported to the file %s."},
        {4, "%d tables exported."},
        {9, "%d records exported to the table %s."},
        {14, "you can change this in the options"},
        {20, "%d records processed."},
        {21, "%d records changed or deleted."},
        {103, "Error in the command-line parameters:"},
        {104, "The ADO rowset layout of XML (-xmlschema=ado or 0) is not available: choose -xmlschema=1, "
              "simple or xsl."},
        {114, "The export mode \"%s\" cannot be used with this export format."},
        {115, "No target given: name the target file or database (-trgdb= or the second argument)."},
        {116, "The source is a table mask, so the target must be a folder or a mask too:"},
        {117, "File does not exist:"},
        {118, "Folder does not exist:"},
        {120, "Wrong table mask:"},
        {121, "The source and target masks name different tables with the same extension:"},
        {123, "\"%s\" is neither a field name nor a field position of the source (-columns=)."},
        {129, "Unable to load the file:"},
        {130, "It can be found on the %s web page."},
        {140, "The name is not an ODBC data source name:"},
        {141, "The connection string is empty."},
        {142, "A connection string can only be opened through ADO; leave out -bde, -interbase and "
              "-srcdbinterface."},
        {152, "The source and target table lists have different lengths:"},
        {153, "The source is a table list, so the target must be a list (or a folder) too:"},
        {154, "No source table or query given: name a table (-srctablename=, DATABASE|TABLE or a table "
              "file) or a query file (-srcsqlfile=)."},
        {156, "A source table and a source SQL file cannot be given together (-srctablename= and "
              "-srcsqlfile=)."},
        {159, "The SQL macro values (-sqlmacrovalues=) do not match the SQL macro names (-sqlmacronames=): "
              "both lists need the same number of \"%#%\" separators."},
        {160, "The SQL parameter values (-sqlparamvalues=) do not match the SQL parameter names "
              "(-sqlparamnames=): both lists need the same number of \"%#%\" separators."},
        {161, "The SQL parameter types (-sqlparamtypes=) do not match the SQL parameter names "
              "(-sqlparamnames=): give one type for every name."},
        {166, "No key fields given (-keyfields=): an update, merge or delete needs them."},
        {167, "The key field \"%s\" is not among the exported fields."},
        {168, "More positional arguments than the action uses; a mask such as *.dbf must be quoted on "
              "the command line, or the shell expands it into file names:"},
        {169, "\"%s\" is no colour: -alternaterowcolor= takes \"#\" and six hexadecimal digits (#RRGGBB)."},
        {170, "Export into a database table is not available in this build of vandrex; export to a file "
              "(for instance an SQL script, -exporttype=SQL)."},
        {171, "The filter is refused: it must be one condition, without \";\", comments or statement "
              "keywords:"},
        {172, "The sort order is refused: it must be field names of the source, each optionally followed by "
              "ASC or DESC, separated by \",\":"},
        {173, "This source cannot be opened by this build of vandrex (it reads dBase and FoxPro tables "
              "so far):"},
        {174, "Copying to the clipboard needs a desktop session; a silent run exports to a file instead."},
        {175, "The export was stopped by the user."},
        {176, "No parameter file named: write -paramsfile=FILE."},
        {177, "A password option needs \"=\" before its value (for example -srcpassword=VALUE); it was "
              "given as:"},
        {193, "Do not ask again"},
        {601, "Cancel"},
        {602, "Help"},
        {606, "Copy the message to the clipboard (Ctrl+C)"},
        {620, "Yes"},
        {621, "No"},
        {2201, "The settings file cannot be read whole; the settings it does not give start from "
               "their defaults. The file as it is now is kept beside it, with \".damaged\" added to "
               "its name, when the settings are next saved."},
        {2202, "The workspace file (the list of known databases and the last folder) cannot be read; "
               "the list starts empty. The file as it is now is kept beside it, with \".damaged\" "
               "added to its name, when the workspace is next saved."},
        {2203, "The help page cannot be opened:"},
        {2204, "The settings cannot be saved:"},
        {2205, "The workspace file cannot be saved:"},
    };
    // Orders by number alone, so the result is ascending even when an entry is written out of
    // place. std::sort is not stable, so two entries with the same number could come out in either
    // order.
    std::sort(t.begin(), t.end(), [](const TMessageText& a, const TMessageText& b) { return a.number < b.number; });
    // The local vector is moved into the static, not copied.
    return t;
  }();
  // The reference is to a static that lives until the program ends and never changes once built,
  // so callers may keep it.
  return table;
}
