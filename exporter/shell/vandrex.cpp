// vandrex, the export tool. It runs the batch export its command line asks for ("-silent": no
// window, exit code 1 after an error) or, with "-dryrun", prints the settings of that run. The
// main window is still to come.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchRun.h"
#include "CommandLine.h"
#include "SettingsDump.h"
#ifdef VX_WITH_UNIXODBC
#include "UnixODBC.h"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: vandrex [options] [SOURCE [TARGET]]\n"
    "       vandrex -paramsfile=FILE   (the lines of FILE are the arguments)\n"
    "\n"
    "Exports a table, a query or a set of tables of a database to a file, a folder, another\n"
    "database or the clipboard, without asking anything.\n"
    "\n"
    "Options start with \"-\" (or \"/\", as long as the word is an option; any other argument\n"
    "starting with \"/\" is a path). Letter case does not matter in option words.\n"
    "  -export, -e            export to the target          -copy, -c   copy to the clipboard\n"
    "  -silent                no window, exit code 1 on an error\n"
    "  -dryrun                print the settings of the run instead of running it\n"
    "  -srcdb=NAME            source database: file, folder, ODBC data source or connection\n"
    "                         string; \"<folder>\", \"<dsn>\", \"<constr>\" or \"<file>\" in front\n"
    "                         tells which; \"DATABASE|TABLE\" names a table too\n"
    "  -srctablename=T        source table; \"*\" makes it a mask, \"<LIST>a;b\" a list\n"
    "  -srcsqlfile=FILE       source query           -filter=F, -sort=FIELDS\n"
    "  -srcdbinterface=, -ado, -bde, -interbase, -srcdbkind=, -srcdbdriver=\n"
    "  -srcusername=U, -srcpassword=P   (see below)\n"
    "  -trgdb=NAME            target file, folder or database\n"
    "  -trgtablename=T, -trgdbkind=, -trgdbdriver=, -trgdbinterface=, -trgusername=, -trgpassword=\n"
    "  -exporttype=TYPE       DATABASE, CSV, EXCEL, EXCELXML, HTML, XML, RTF, DBF, SQL, TEXT\n"
    "                         (by default from the target's extension)\n"
    "  -exportmode=, -columns=, -fieldmappings=, -fieldmappingsfile=, -keyfields=,\n"
    "  -separator=, -fixedfieldlength, -lineterminator=unix, -colnames, -memo, -images,\n"
    "  -delimitallfields, -encoding=, -doctitle=, -xmlschema=, -textschema=, -dbfversion=,\n"
    "  -sqlstatementtype=, -sqlseparator=, -sqltablename=, -targetdbtype=, -addddl,\n"
    "  -commitinterval=, -rowspersheet=, -recordsperline=, -limitrecordcount=,\n"
    "  -sqlparamnames=, -sqlparamvalues=, -sqlparamtypes=, -sqlmacronames=, -sqlmacrovalues=\n"
    "  -logfile=FILE, -appendlog, -closewhendone, -closeonerror, -minimize, -opentarget\n"
    "\n"
    "Quote what the shell would change: masks ('*.dbf'), names in angle brackets\n"
    "('-srcdb=<dsn>sales'), \"|\" and \";\". Other users of this computer can see the command\n"
    "line of a running program: give passwords in a parameter file that only you can read.\n";

// Error texts are composed with CR LF for the log; the terminal wants LF, and nothing from an
// argument or a file may drive it.
std::string ForTerminal(const std::string& message) {
  std::string text = EscapeMessageText(message);
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  return text;
}

void PrintIgnored(const TBatchSettings& s) {
  for (const std::string& arg : s.Ignored)
    std::fprintf(stderr, "vandrex: ignored unknown option %s\n", EscapeControlChars(RedactArgument(arg)).c_str());
}

std::string SelfPath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || HasOption(args, "help") || HasOption(args, "h") || HasOption(args, "?")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool dryrun = HasOption(args, "dryrun");
#ifdef VX_WITH_UNIXODBC
  UseUnixODBC();
#endif

  // "-silent" counts on the process command line only, not inside a parameter file.
  const bool silent = HasOption(args, "silent");
  const TCommandLineParams params = GetCommandLineParams(args);
  if (dryrun) {
    if (params.failed) {
      std::fprintf(stderr, "vandrex: %s\n", ForTerminal(params.error).c_str());
      return 1;
    }
    TBatchRead read = ReadBatchSettings(params.list, SystemDataSources());
    read.settings.Silent = silent;
    if (read.error) {
      std::fprintf(stderr, "vandrex: %s\n", ForTerminal(read.error->text).c_str());
      return 1;
    }
    PrintIgnored(read.settings);
    std::fputs(DumpBatchSettings(read.settings).c_str(), stdout);
    return 0;
  }
  // The run reports (and logs) errors of the arguments itself; the ignored options are shown
  // here, before it starts.
  if (!params.failed) {
    const TBatchRead read = ReadBatchSettings(params.list, SystemDataSources());
    if (!read.error) PrintIgnored(read.settings);
  }
  TExportRunState state;
  TBatchFlags flags;
  TBatchEnvironment env;
  env.ProcessArgs = args;
  env.Connect = LocalTableConnector();
  env.DataSources = SystemDataSources();
  env.Spawn = DefaultSpawnProgram();
  env.ProgramPath = SelfPath();
  const TBatchOutcome outcome = ProcessCommandLine({}, silent, state, flags, TBatchHooks{}, env);
  if (outcome.Failed) std::fprintf(stderr, "vandrex: %s\n", ForTerminal(outcome.Message).c_str());
  else if (!silent && !outcome.Message.empty()) std::printf("%s\n", ForTerminal(outcome.Message).c_str());
  return outcome.ExitCode;
}
