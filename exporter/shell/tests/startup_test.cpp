// The start of the program: the run counted in the settings file, the language of the settings
// loaded, and the program itself started as a user would start it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Language.h"
#include "ScratchDir.h"
#include "StartUp.h"
#include "VandSettings.h"

namespace {

// The tests compare exact bytes, so the file is read in binary mode with no line-end conversion.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // Parent folders are created first, so a nested path such as lang/german.lng can be written into
  // a fresh scratch folder.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every user path lies inside the scratch folder, so no test reads or changes the settings of the
// user running it.
TUserPaths PathsIn(const ScratchDir& dir) {
  TUserPaths p;
  p.settings_file = dir / "config/vandrel/Vandrel 0.conf";
  p.workspace_file = dir / "data/vandrel/vandrex.dat";
  p.language_folders = {dir / "lang"};
  p.help_folders = {dir / "help"};
  return p;
}

TEST(StartUp, CountsTheRunAndLoadsTheLanguageOfTheSettings) {
  ScratchDir dir;
  const TUserPaths paths = PathsIn(dir);
  // A first start in an empty folder finds no settings file; that is not damage, so there are no
  // warnings and the run counter starts at 1.
  TStartUp first = StartUp({}, paths);
  EXPECT_EQ(first.run, 1);
  EXPECT_TRUE(first.warnings.empty());
  EXPECT_FALSE(first.silent);
  EXPECT_FALSE(first.has_arguments);
  // The second start adds to the counter in the file the first start saved.
  EXPECT_EQ(StartUp({"-silent", "x.dbf"}, paths).run, 2);

  // The language index of the settings selects the file.
  TSettingsStore store(paths.settings_file);
  // Load returns an empty text on success and an error text otherwise.
  ASSERT_EQ(store.Load(), "");
  // Language index 2 selects german.lng, the file written just below.
  store.WriteInteger("Settings", "Language", 2);
  store.Save();
  WriteBytes(dir / "lang/german.lng", "620=Ja\n");
  // A "/" prefix in capitals still counts as the silent option; this is the third run, which is
  // why the next start is run 4.
  const TStartUp german = StartUp({"/SILENT"}, paths);
  EXPECT_TRUE(german.silent);
  EXPECT_EQ(german.language, 2);
  EXPECT_EQ(german.language_error, "");
  // Msg reads text 620 from the language loaded by the last start.
  EXPECT_EQ(Msg(620), "Ja");

  // Without the file: English, and the box's text with the file's name.
  std::filesystem::remove(dir / "lang/german.lng");
  const TStartUp missing = StartUp({}, paths);
  EXPECT_EQ(missing.run, 4);
  EXPECT_EQ(missing.language, 0);
  // With the language file gone, the texts fall back to English.
  EXPECT_EQ(Msg(620), "Yes");
  // The error text uses CR LF line ends; the program removes the CR before printing it on a
  // terminal.
  EXPECT_EQ(missing.language_error, "File does not exist:\r\ngerman.lng\r\nIt can be found on the Vandrel web page.");
  // The loaded language is global state, so it is unloaded to leave English texts for later tests
  // in the same process.
  UnloadLanguage();
}

TEST(StartUp, DamagedSettingsWarnAndTheRunIsStillCounted) {
  ScratchDir dir;
  const TUserPaths paths = PathsIn(dir);
  WriteBytes(paths.settings_file, "[Settings]\nRun=5\nLimitRowCount=1");
  const TStartUp st = StartUp({}, paths);
  ASSERT_EQ(st.warnings.size(), 1u);
  EXPECT_NE(st.warnings[0].find(paths.settings_file), std::string::npos);
  // The Run=5 in the damaged file is still read, so this start is run 6.
  EXPECT_EQ(st.run, 6);
  // The damaged bytes are kept unchanged beside the settings file before it is rewritten.
  EXPECT_EQ(ReadBytes(paths.settings_file + ".damaged"), "[Settings]\nRun=5\nLimitRowCount=1");
}

TEST(StartUp, SettingsThatCannotBeSavedWarn) {
  ScratchDir dir;
  TUserPaths paths = PathsIn(dir);
  // A plain file named config stands where the settings folder must be created, so saving the
  // settings fails.
  WriteBytes(dir / "config", "a file where the folder should be");
  const TStartUp st = StartUp({}, paths);
  ASSERT_EQ(st.warnings.size(), 1u);
  EXPECT_NE(st.warnings[0].find(Msg(2204)), std::string::npos);
}

TEST(HelpPages, TopicsArePagesOfTheHelpFolders) {
  ScratchDir dir;
  WriteBytes(dir / "help/index.htm", "<p>start</p>");
  WriteBytes(dir / "more/action-file.htm", "<p>action</p>");
  const std::vector<std::string> folders = {dir / "help", dir / "more"};
  // An empty topic gives index.htm, and topics are looked up folder by folder with ".htm" added.
  EXPECT_EQ(HelpPagePath("", folders), dir / "help/index.htm");
  EXPECT_EQ(HelpPagePath("action-file", folders), dir / "more/action-file.htm");
  EXPECT_EQ(HelpPagePath("nothing", folders), "");
  // A topic that climbs out of a help folder is refused, even though the file it points at exists.
  EXPECT_EQ(HelpPagePath("../help/index", folders), "");
  std::string error;
  // OpenHelpPage fails for an unknown topic and names the page it looked for in the error.
  EXPECT_FALSE(OpenHelpPage("nothing", folders, error));
  EXPECT_NE(error.find("nothing.htm"), std::string::npos);
}

// ---- The program as a user starts it --------------------------------------------------------

struct ProgramRun {
  // The raw value from std::system, decoded by the tests with WIFEXITED and WEXITSTATUS.
  int status;
  std::string out, err;
};

// Runs vandrex with its own config and data folders and an "xdg-open" that writes down its
// arguments.
ProgramRun Vandrex(const ScratchDir& dir, const std::string& args, const std::string& env = "") {
  std::filesystem::create_directories(dir / "bin");
  WriteBytes(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (dir / "opened") + "'\n");
  ::chmod((dir / "bin/xdg-open").c_str(), 0755);
  // The display variables are removed, so the program sees a display only when env passes
  // QT_QPA_PLATFORM; bin comes first in PATH so the fake xdg-open is found.
  const std::string command = "cd '" + dir.path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                              "XDG_CONFIG_HOME='" + (dir / "config") + "' XDG_DATA_HOME='" + (dir / "data") +
                              "' PATH='" + (dir / "bin") + ":/usr/bin:/bin' " + env + " " VX_VANDREX " " + args +
                              " >out 2>err";
  // Because of the cd, the output files out and err land in the scratch folder.
  const int status = std::system(command.c_str());
  return {status, ReadBytes(dir / "out"), ReadBytes(dir / "err")};
}

// This is the same place as PathsIn's settings file, reached here through XDG_CONFIG_HOME.
std::string SettingsFile(const ScratchDir& dir) { return dir / "config/vandrel/Vandrel 0.conf"; }

TEST(Program, FirstVisibleStartOpensTheHelpStartPageAndCountsRuns) {
  ScratchDir dir;
  // HaveDisplay accepts QT_QPA_PLATFORM, so the offscreen platform counts as a display and the
  // visible start runs.
  ProgramRun r = Vandrex(dir, "", "QT_QPA_PLATFORM=offscreen");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
  const std::string opened = ReadBytes(dir / "opened");
  EXPECT_NE(opened.find("/help/index.htm\n"), std::string::npos) << opened << r.err;
  // The trailing newline written by the fake xdg-open is cut off to get the path itself.
  EXPECT_TRUE(std::filesystem::exists(opened.substr(0, opened.size() - 1)));
  TSettingsStore store(SettingsFile(dir));
  EXPECT_EQ(store.Load(), "");
  EXPECT_EQ(ReadReg(store, "/").Run, 1);

  // The second start opens no help.
  std::filesystem::remove(dir / "opened");
  r = Vandrex(dir, "", "QT_QPA_PLATFORM=offscreen");
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "opened"));
  EXPECT_EQ(store.Load(), "");
  EXPECT_EQ(ReadReg(store, "/").Run, 2);
}

// No display variable is set and the run is silent, so this start must need no windows.
TEST(Program, SilentRunNeedsNoDisplayAndReportsLanguageAndSettingsProblemsOnTheTerminal) {
  ScratchDir dir;
  WriteBytes(SettingsFile(dir), "[Settings]\nLanguage=4\nLimitRowCount=12\n; end of the settings\n");
  const ProgramRun r = Vandrex(dir, "-silent -export missing.dbf out.csv");
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_NE(WEXITSTATUS(r.status), 0);
  // Language 4 selects polish.lng, which is absent; on the terminal the CR of each CR LF is
  // removed.
  EXPECT_NE(r.err.find("File does not exist:\npolish.lng"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "opened"));
  TSettingsStore store(SettingsFile(dir));
  EXPECT_EQ(store.Load(), "");
  const TVandSettings s = ReadReg(store, "/");
  EXPECT_EQ(s.Run, 1);
  // Everything but the run counter stays.
  EXPECT_EQ(s.Language, 4);
  EXPECT_EQ(s.LimitRowCount, 12);

  // Unreadable settings produce a warning on stderr that names the settings file.
  WriteBytes(SettingsFile(dir), "garbage");
  const ProgramRun damaged = Vandrex(dir, "-silent -export missing.dbf out.csv");
  EXPECT_NE(damaged.err.find(SettingsFile(dir)), std::string::npos) << damaged.err;
}

TEST(Program, DryRunChangesNothing) {
  ScratchDir dir;
  const ProgramRun r = Vandrex(dir, "-dryrun -export a.dbf b.csv");
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
  // A dry run does not even create the config folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "config"));
}

}  // namespace

namespace {

TEST(CloseDown, WritesWhatTheSessionChangedUnlessABatchRunSaysOtherwise) {
  ScratchDir dir;
  const TUserPaths paths = PathsIn(dir);
  TStartUp start = StartUp({}, paths);
  TVandSettings settings = ReadReg(start.store, "/");
  settings.LimitRowCount = 50;
  settings.Filters = {"a", "b"};
  TWorkspaceFile workspace(paths.workspace_file);
  TmoxDBInfoList list;
  list.AddItem("/data", "", "", "", "", TDBInfoNameType::dntFolder, TDBInfoBaseType::dbtMox);

  // A batch run that closed the program leaves the settings as they were; one still going
  // leaves the workspace.
  const std::string before = ReadBytes(paths.settings_file);
  // An empty list of warnings means success; with both flags true neither the settings nor the
  // workspace file is written.
  EXPECT_TRUE(CloseDown(start.store, settings, workspace, "/data", list, true, true).empty());
  EXPECT_EQ(ReadBytes(paths.settings_file), before);
  EXPECT_FALSE(std::filesystem::exists(paths.workspace_file));

  // With both flags false, the changed settings and the workspace are both written.
  EXPECT_TRUE(CloseDown(start.store, settings, workspace, "/data", list, false, false).empty());
  TSettingsStore read(paths.settings_file);
  EXPECT_EQ(read.Load(), "");
  EXPECT_EQ(ReadReg(read, "/").LimitRowCount, 50);
  EXPECT_EQ(ReadReg(read, "/").Filters, settings.Filters);
  TmoxDBInfoList back;
  std::string folder;
  EXPECT_EQ(TWorkspaceFile(paths.workspace_file).Load(folder, back), "");
  EXPECT_EQ(folder, "/data");
  EXPECT_EQ(back.Count(), 1);
}

}  // namespace
