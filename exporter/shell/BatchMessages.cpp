#include "BatchMessages.h"

namespace {

struct Message {
  int number;
  const char* text;
};

// The wording is ours; each text names the options a user has to look at.
const Message kMessages[] = {
    {103, "Error in the command-line parameters:"},
    {117, "File does not exist:"},
    {142, "A connection string can only be opened through ADO; leave out -bde, -interbase and "
          "-srcdbinterface."},
    {159, "The SQL macro values (-sqlmacrovalues=) do not match the SQL macro names (-sqlmacronames=): "
          "both lists need the same number of \"%#%\" separators."},
    {160, "The SQL parameter values (-sqlparamvalues=) do not match the SQL parameter names "
          "(-sqlparamnames=): both lists need the same number of \"%#%\" separators."},
    {161, "The SQL parameter types (-sqlparamtypes=) do not match the SQL parameter names "
          "(-sqlparamnames=): give one type for every name."},
    {168, "More positional arguments than the action uses; a mask such as *.dbf must be quoted on "
          "the command line, or the shell expands it into file names:"},
};

}  // namespace

std::string BatchMessage(int number) {
  for (const Message& m : kMessages)
    if (m.number == number) return m.text;
  return {};
}

std::string FileNameDetail(int number, std::string_view name) {
  return BatchMessage(number) + "\r\n\r\n" + std::string(name);
}

std::string ParamsErrorText(std::string_view detail) {
  return BatchMessage(103) + "\r\n" + std::string(detail);
}
