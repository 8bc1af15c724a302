// vandrex, the export tool. It starts in this order: the settings are read and the run counted,
// the language is loaded, and then either the silent batch run ("-silent" on the process
// command line: no window, exit code 1 after an error) runs before any window exists and ends
// the program, or the visible start follows. With "-dryrun" it only prints the settings of the
// batch export its command line asks for. The main window is still to come.
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BatchRun.h"
#include "CommandLine.h"
#include "Language.h"
#include "PromptFrm.h"
#include "SettingsDump.h"
#include "StartNotices.h"
#include "StartUp.h"
#ifdef VX_WITH_UNIXODBC
#include "ExportUtil.h"
#include "UnixODBC.h"
#include "DatabaseTarget.h"
#include "UtilConnector.h"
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
    "  -exporttype=TYPE       DATABASE, CSV, EXCEL, EXCELXML, XLSX, JSON, HTML, XML, RTF, DBF,\n"
    "                         SQL, TEXT (by default from the target's extension; a JSON\n"
    "                         target named .jsonl or .ndjson gets one object per line)\n"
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

// The batch export the arguments ask for; it reports (and logs) errors of the arguments itself.
// Without a main window a visible run reports on the terminal, as the silent one does.
int RunBatch(const std::vector<std::string>& args, bool silent) {
  // The ignored options are shown here, before the run starts.
  const TCommandLineParams params = GetCommandLineParams(args);
  if (!params.failed) {
    const TBatchRead read = ReadBatchSettings(params.list, SystemDataSources());
    if (!read.error) PrintIgnored(read.settings);
  }
  TExportRunState state;
  TBatchFlags flags;
  TBatchEnvironment env;
  env.ProcessArgs = args;
#ifdef VX_WITH_UNIXODBC
  // Qt's SQL drivers are plugins: main's application object is in place before the run.
  TmoxExportUtil util;
  env.Connect = UtilConnector(util, args, LocalTableConnector());
  env.DatabaseWriter = ConnectionLayerDatabaseWriter();
#else
  env.Connect = LocalTableConnector();
#endif
  env.DataSources = SystemDataSources();
  env.Spawn = DefaultSpawnProgram();
  env.ProgramPath = SelfPath();
  const TBatchOutcome outcome = ProcessCommandLine({}, silent, state, flags, TBatchHooks{}, env);
  if (outcome.Failed) std::fprintf(stderr, "vandrex: %s\n", ForTerminal(outcome.Message).c_str());
  else if (!silent && !outcome.Message.empty()) std::printf("%s\n", ForTerminal(outcome.Message).c_str());
  return outcome.ExitCode;
}

// Windows need a display; started without one the program reports on the terminal instead.
bool HaveDisplay() {
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

void Warn(const std::string& text) { std::fprintf(stderr, "vandrex: %s\n", ForTerminal(text).c_str()); }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (HasOption(args, "help") || HasOption(args, "h") || HasOption(args, "?")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
#ifdef VX_WITH_UNIXODBC
  UseUnixODBC();
#endif
  // "-silent" counts on the process command line only, never inside a parameter file.
  const bool silent = HasOption(args, "silent");

  // A dry run changes nothing, the run counter included.
  if (HasOption(args, "dryrun")) {
    const TCommandLineParams params = GetCommandLineParams(args);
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

  const bool windows = !silent && HaveDisplay();
  std::unique_ptr<QCoreApplication> app =
      windows ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
  SetSilentPrompts(!windows);

  const TUserPaths paths = DefaultUserPaths();
  TStartUp start = StartUp(args, paths);
  SetPromptHelpFolders(paths.help_folders);

  if (silent) {
    for (const std::string& w : start.warnings) Warn(w);
    if (!start.language_error.empty()) Warn(start.language_error);
    return RunBatch(args, true);
  }

  // The windows have no Ukrainian texts: that language is shown in English.
  if (start.language == 1) start.language = LoadLanguage(0, true, paths.language_folders).index;

  ShowStartNotices(start, paths.help_folders);
  if (start.has_arguments) return RunBatch(args, false);
  std::fputs(kUsage, stdout);
  return 0;
}
