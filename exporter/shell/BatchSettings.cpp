/*
 * Turns the batch argument list into a TBatchSettings, then checks and derives parts of it.
 * NormalizeArg sorts each entry into a positional argument or an option with a lowercased key, and
 * ParseBatchArgs looks that key up in the option table and runs the row's function on the value.
 * Most valued options keep the first non-empty value they get (SetFirst, or a test that the field
 * still holds its starting value), so an earlier entry beats a later one; the sqlparam, sqlmacro
 * and separator rows take the last. HasOption and LastOptionValue scan the raw list for options
 * read before parsing. After parsing, CheckSQLParams validates the SQL inputs and ApplyExportType
 * derives the format and schema numbers from the text settings.
 */
#include "BatchSettings.h"

#include <charconv>
#include <filesystem>
#include <initializer_list>

#include "BatchMessages.h"
#include "CodePage.h"
#include "FileName.h"
#include "StrUtil.h"

namespace {

using enum TDBDrv;
using enum TDBInfoBaseType;
using enum TDBInfoNameType;

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

// Drops every leading byte up to and including the blank, control characters too; the right end is
// left alone, which NormalizeArg relies on for quoted values.
std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  return s;
}

// A decimal integer, blanks around it allowed; nothing when the text is no such number.
std::optional<int> ReadInt(std::string_view text) {
  text = Trim(text);
  // std::from_chars accepts a minus sign but not a plus, so the plus is taken off here; "+5" gives
  // 5, "-5" gives -5.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Fails on empty text, on out-of-range numbers and on trailing characters: "12x" stops at "x"
  // and gives nothing.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// "#" and a decimal character code gives that character; anything else nothing. Code 0 is no
// usable separator and counts as unreadable.
std::optional<std::string> CharCode(std::string_view text) {
  if (text.size() < 2 || text.front() != '#') return std::nullopt;
  const std::optional<int> code = ReadInt(text.substr(1));
  // Only a Unicode scalar value reaches AppendUtf8: zero, negatives, values beyond the code space
  // and surrogates are refused; "#9" gives a tab.
  if (!code || *code <= 0 || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return std::nullopt;
  std::string out;
  codepage::AppendUtf8(out, static_cast<char32_t>(*code));
  return out;
}

// An empty value leaves the setting open, so a later entry can still fill it.
void SetFirst(std::string& setting, std::string_view value) {
  if (setting.empty()) setting = value;
}

// Callers pass the word trimmed and lowercased; any other word gives dntUnknown, which leaves the
// kind settable by a later entry.
TDBInfoNameType NameTypeFromWord(std::string_view word) {
  if (word == "alias" || word == "dsn" || word == "odbcdsn") return dntAlias;
  if (word == "constr" || word == "constring" || word == "connectionstring") return dntConString;
  if (word == "folder") return dntFolder;
  if (word == "file") return dntFile;
  return dntUnknown;
}

using Apply = void (*)(TBatchSettings&, std::string_view value);

// One row of the option table: its words (valued ones end with "=") and what it does.
struct OptionRow {
  // Valued words carry their "=" so they compare equal to TNormalizedArg::Key().
  std::initializer_list<std::string_view> words;
  Apply apply;
};

// Matched in this order; whole words by equality, valued options by their key.
const OptionRow kOptions[] = {
    // Read from the process command line before the list is applied ("silent", "paramsfile=",
    // "dryrun") or by the program's start ("help"); here they do nothing.
    {{"silent", "paramsfile=", "dryrun", "help", "h", "?"}, [](TBatchSettings&, std::string_view) {}},
    {{"e", "export"}, [](TBatchSettings& s, std::string_view) {
       // An export word does not replace a copy chosen earlier, and 144 does the reverse.
       if (s.Action != TBatchAction::baCopy) s.Action = TBatchAction::baExport;
     }},
    {{"c", "copy"}, [](TBatchSettings& s, std::string_view) {
       if (s.Action != TBatchAction::baExport) s.Action = TBatchAction::baCopy;
     }},
    {{"ado"}, [](TBatchSettings& s, std::string_view) { s.SrcInterface = dbtADO; }},
    {{"bde"}, [](TBatchSettings& s, std::string_view) { s.SrcInterface = dbtBDE; }},
    {{"interbase"}, [](TBatchSettings& s, std::string_view) { s.SrcInterface = dbtIB; }},
    {{"memorysaving"}, [](TBatchSettings& s, std::string_view) { s.MemorySaving = true; }},
    {{"usesqlparameters"}, [](TBatchSettings& s, std::string_view) { s.UseSQLParameters = true; }},
    {{"suppressoverwriteordeleteprompt"}, [](TBatchSettings& s, std::string_view) {
       s.PromptBeforeDrop = false;
       s.PromptBeforeEmpty = false;
     }},
    {{"srcdbinterface="}, [](TBatchSettings& s, std::string_view v) {
       // Compared exactly as written: "BDE" in capitals reaches ADO, while "-bde" does not care.
       if (s.SrcInterface != dbtUnknown) return;
       v = Trim(v);
       // Any other value, an empty one included, selects ADO.
       s.SrcInterface = v == "interbase" ? dbtIB : v == "bde" ? dbtBDE : dbtADO;
     }},
    {{"closeafter", "closewhendone"}, [](TBatchSettings& s, std::string_view) { s.CloseWhenDone = true; }},
    {{"minimize"}, [](TBatchSettings& s, std::string_view) { s.Minimize = true; }},
    {{"closeonerror"}, [](TBatchSettings& s, std::string_view) { s.CloseOnError = true; }},
    {{"appendlog"}, [](TBatchSettings& s, std::string_view) { s.AppendLog = true; }},
    {{"logfile="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.LogFile, Trim(v)); }},
    {{"opendestination", "opentarget"}, [](TBatchSettings& s, std::string_view) { s.OpenTarget = true; }},
    {{"filterpartial"}, [](TBatchSettings& s, std::string_view) { s.FilterPartial = true; }},
    {{"filtersensitive"}, [](TBatchSettings& s, std::string_view) { s.FilterCaseSensitive = true; }},
    {{"images", "includeimages"}, [](TBatchSettings& s, std::string_view) { s.IncludeImages = true; }},
    {{"memo", "includememo"}, [](TBatchSettings& s, std::string_view) { s.IncludeMemo = true; }},
    {{"colnames", "includecolnames"}, [](TBatchSettings& s, std::string_view) { s.IncludeColNames = true; }},
    {{"delimitallfields"}, [](TBatchSettings& s, std::string_view) { s.DelimitAllFields = true; }},
    {{"xmlusecdataattr"}, [](TBatchSettings& s, std::string_view) { s.XMLUseCData = true; }},
    {{"addddl"}, [](TBatchSettings& s, std::string_view) { s.AddDDL = true; }},
    {{"sqlstatementtype="}, [](TBatchSettings& s, std::string_view v) {
       SetFirst(s.SQLStatementType, AsciiUpperCase(Trim(v)));
     }},
    {{"keyfields="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.KeyFields, Trim(v)); }},
    {{"exporttype="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.ExportTypeName, AsciiUpperCase(v)); }},
    {{"exportmode="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.ExportModeText, AsciiUpperCase(v)); }},
    {{"alternaterowcolor="}, [](TBatchSettings& s, std::string_view v) {
       SetFirst(s.AlternateRowColor, AsciiUpperCase(v));
     }},
    {{"xmlscheme=", "xmlschema="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.XMLSchemaText, Lower(v)); }},
    {{"textschema="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.TextSchemaText, Lower(v)); }},
    {{"dbfversion="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.DBFVersionText, Lower(v)); }},
    {{"filter="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.Filter, v); }},
    {{"sqltablename="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.SQLTableName, v); }},
    {{"srcsqlfile="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.SrcSQLFile, Trim(v)); }},
    {{"srctablename="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.SrcTable, v); }},
    {{"trgtablename="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.TrgTable, v); }},
    {{"sqlparamnames="}, [](TBatchSettings& s, std::string_view v) { s.SQLParamNames = Trim(v); }},
    {{"sqlparamvalues="}, [](TBatchSettings& s, std::string_view v) { s.SQLParamValues = v; }},
    {{"sqlparamtypes="}, [](TBatchSettings& s, std::string_view v) { s.SQLParamTypes = Trim(v); }},
    {{"sqlmacronames="}, [](TBatchSettings& s, std::string_view v) { s.SQLMacroNames = Trim(v); }},
    {{"sqlmacrovalues="}, [](TBatchSettings& s, std::string_view v) { s.SQLMacroValues = v; }},
    {{"sort="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.Sort, v); }},
    {{"srcusername=", "srcdbusername="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.SrcUserName, v); }},
    {{"srcpassword=", "srcdbpassword="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.SrcPassword, v); }},
    {{"trgusername=", "trgdbusername="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.TrgUserName, v); }},
    {{"trgpassword=", "trgdbpassword="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.TrgPassword, v); }},
    {{"trgdbinterface="}, [](TBatchSettings& s, std::string_view v) {
       // Unlike the source row, the value is lowercased first, so "BDE" selects BDE here.
       if (s.TrgInterface != dbtUnknown) return;
       const std::string w = Lower(Trim(v));
       s.TrgInterface = w == "bde" ? dbtBDE : w == "interbase" ? dbtIB : dbtADO;
     }},
    {{"srcdbkind="}, [](TBatchSettings& s, std::string_view v) {
       if (s.SrcNameType == dntUnknown) s.SrcNameType = NameTypeFromWord(Lower(Trim(v)));
     }},
    {{"trgdbkind="}, [](TBatchSettings& s, std::string_view v) {
       if (s.TrgNameType == dntUnknown) s.TrgNameType = NameTypeFromWord(Lower(Trim(v)));
     }},
    {{"srcdbdriver="}, [](TBatchSettings& s, std::string_view v) {
       // Both ddNoMatter and ddUnknown count as not yet set, so the first driver that maps to
       // another kind stays.
       if (s.SrcKind == ddNoMatter || s.SrcKind == ddUnknown) s.SrcKind = KindFromDriverName(Trim(v));
     }},
    {{"trgdbdriver="}, [](TBatchSettings& s, std::string_view v) {
       if (s.TrgKind == ddNoMatter || s.TrgKind == ddUnknown) s.TrgKind = KindFromDriverName(Trim(v));
     }},
    {{"srcdb="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.SrcDatabase, Trim(v)); }},
    {{"trgdb="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.TrgDatabase, Trim(v)); }},
    {{"encoding="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.Encoding, Trim(v)); }},
    {{"doctitle="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.DocTitle, Trim(v)); }},
    {{"targetimageformat="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.TargetImageFormat, Trim(v)); }},
    {{"lineterminator="}, [](TBatchSettings& s, std::string_view v) {
       // Only "unix" in any letter case changes the terminator; any other value leaves it as it
       // was.
       if (SameText(v, "unix")) s.LineTerminator = "\n";
     }},
    {{"floatformat="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.FloatFormat, Trim(v)); }},
    {{"datetimeformat="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.DateTimeFormat, Trim(v)); }},
    {{"targetdbtype="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.TargetDBType, Trim(v)); }},
    {{"columns="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.Columns, AsciiUpperCase(Trim(v))); }},
    {{"fieldmappings="}, [](TBatchSettings& s, std::string_view v) {
       if (!s.FieldMappings.empty()) return;
       std::string m(Trim(v));
       // Each "&quot;" becomes a double quote; the search resumes after the inserted quote, so
       // `a=&quot;b&quot;` becomes `a="b"`.
       for (std::size_t at = m.find("&quot;"); at != std::string::npos; at = m.find("&quot;", at + 1))
         m.replace(at, 6, "\"");
       s.FieldMappings = m;
     }},
    {{"fieldmappingsfile="}, [](TBatchSettings& s, std::string_view v) { SetFirst(s.FieldMappingsFile, Trim(v)); }},
    {{"rowspersheet="}, [](TBatchSettings& s, std::string_view v) {
       // The starting value 65536 counts as unset, so the first readable number wins; an
       // unreadable one changes nothing. The same holds at 243 with 1 and at 246 with 0.
       if (const auto n = ReadInt(v); n && s.RowsPerSheet == 65536) s.RowsPerSheet = *n;
     }},
    {{"recordsperline="}, [](TBatchSettings& s, std::string_view v) {
       if (const auto n = ReadInt(v); n && s.RecordsPerLine == 1) s.RecordsPerLine = *n;
     }},
    {{"commitinterval="}, [](TBatchSettings& s, std::string_view v) {
       if (const auto n = ReadInt(v); n && s.CommitInterval == 0) s.CommitInterval = *n;
     }},
    {{"limitrecordcount="}, [](TBatchSettings& s, std::string_view v) {
       // -1 means not yet set.
       if (s.RecordLimit != -1) return;
       const auto n = ReadInt(v);
       // An unreadable or non-positive value becomes 0, which also blocks every later
       // limitrecordcount= entry; "limitrecordcount=abc" gives 0.
       s.RecordLimit = n && *n >= 1 ? *n : 0;
     }},
    {{"fixedfieldlength"}, [](TBatchSettings& s, std::string_view) { s.Separator.clear(); }},
    {{"separator="}, [](TBatchSettings& s, std::string_view v) {
       const std::string_view t = Trim(v);
       if (t.empty()) {
         // "separator= " keeps its single blank, since NormalizeArg keeps trailing blanks inside
         // quotes; separator= and fixedfieldlength both overwrite, so whichever comes last
         // decides.
         s.Separator = v;  // blanks are a separator of their own
       } else if (const auto c = CharCode(t)) {
         s.Separator = *c;
       } else {
         s.Separator = t;
       }
     }},
    {{"sqlseparator="}, [](TBatchSettings& s, std::string_view v) {
       // An empty value keeps the earlier separator; unlike separator= the value is not trimmed
       // before the tests.
       if (v.empty()) return;
       // "sqlplus" in any letter case selects a line break followed by a slash.
       if (SameText(v, "sqlplus")) s.SQLSeparator = "\r\n/";
       else if (const auto c = CharCode(v)) s.SQLSeparator = *c;
       else s.SQLSeparator = v;
     }},
};

// Linear search in table order; the key must already be lowercased, as NormalizeArg makes it.
const OptionRow* FindOption(std::string_view key) {
  for (const OptionRow& row : kOptions)
    for (std::string_view word : row.words)
      if (word == key) return &row;
  return nullptr;
}

}  // namespace

// A valued option's key keeps its "=", so "logfile=x" has key "logfile="; text without "=", or
// starting with one, is its own key.
std::string_view TNormalizedArg::Key() const {
  const std::size_t eq = text.find('=');
  return eq == std::string::npos || eq == 0 ? std::string_view(text) : std::string_view(text).substr(0, eq + 1);
}

// Empty in the same cases where Key() is the whole text; "=abc" has key "=abc" and no value.
std::string_view TNormalizedArg::Value() const {
  const std::size_t eq = text.find('=');
  return eq == std::string::npos || eq == 0 ? std::string_view() : std::string_view(text).substr(eq + 1);
}

bool IsKnownOptionKey(std::string_view key) { return FindOption(key) != nullptr; }

TNormalizedArg NormalizeArg(std::string_view entry) {
  TNormalizedArg arg;
  std::string_view t = Trim(entry);
  // Quotes around an argument are taken off; blanks inside them at the end belong to the value
  // (a separator of one blank, a password ending in a blank).
  if (t.size() > 1 && t.front() == '"' && t.back() == '"') t = TrimLeft(t.substr(1, t.size() - 2));
  // An empty entry or one starting with ";" is a comment and comes back with empty text and the
  // kind it was built with.
  if (t.empty() || t.front() == ';') return arg;
  if (t.front() != '-' && t.front() != '/') {
    arg.kind = TNormalizedArg::kPositional;
    arg.text = t;
    return arg;
  }
  std::string_view rest = t.substr(1);
  // "--opt" reads as "-opt"; a slash entry gets no such second-character step.
  if (t.front() == '-' && !rest.empty() && rest.front() == '-') rest.remove_prefix(1);  // "--opt"
  const std::size_t eq = rest.find('=');
  // Only the key up to and including "=" is lowercased; the value keeps its case, so
  // "-LogFile=C:\Run.LOG" becomes "logfile=C:\Run.LOG".
  if (eq != std::string_view::npos && eq >= 1)
    arg.text = Lower(rest.substr(0, eq + 1)) + std::string(rest.substr(eq + 1));
  else
    arg.text = Lower(rest);
  arg.kind = TNormalizedArg::kOption;
  // A slash entry stays an option only when its key is in the table, so "/silent" is an option and
  // "/tmp/out.csv" is kept positional with its original text; unknown dash options stay options
  // and land in Ignored.
  if (t.front() == '/' && !IsKnownOptionKey(arg.Key())) {
    arg.kind = TNormalizedArg::kPositional;  // an absolute path
    arg.text = t;
  }
  return arg;
}

// Compares the whole normalized text, so only word options without a value match; "-SILENT" and
// "/silent" both match "silent".
bool HasOption(const std::vector<std::string>& args, std::string_view word) {
  for (const std::string& a : args) {
    const TNormalizedArg n = NormalizeArg(a);
    if (n.kind == TNormalizedArg::kOption && n.text == word) return true;
  }
  return false;
}

// The last occurrence wins, unlike the first-value rule of most table rows; the key must include
// its "=", as in "paramsfile=".
std::optional<std::string> LastOptionValue(const std::vector<std::string>& args, std::string_view key) {
  std::optional<std::string> found;
  for (const std::string& a : args) {
    const TNormalizedArg n = NormalizeArg(a);
    if (n.kind == TNormalizedArg::kOption && n.Key() == key) found = std::string(n.Value());
  }
  return found;
}

TBatchSettings ParseBatchArgs(const std::vector<std::string>& args) {
  TBatchSettings s;
  for (const std::string& a : args) {
    const TNormalizedArg n = NormalizeArg(a);
    if (n.kind == TNormalizedArg::kPositional) {
      // Positional arguments beyond kMaxPositionalArgs are dropped without notice.
      if (s.Positional.size() < kMaxPositionalArgs) s.Positional.push_back(n.text);
    } else if (n.kind == TNormalizedArg::kOption) {
      // An option with no table row is kept, trimmed and as written, in Ignored.
      if (const OptionRow* row = FindOption(n.Key())) row->apply(s, n.Value());
      else s.Ignored.push_back(std::string(Trim(a)));
    }
  }
  return s;
}

namespace {

std::size_t CountSeparators(std::string_view list) {
  std::size_t n = 0;
  // Counts non-overlapping "%#%" separators: "a%#%b%#%c" gives 2. An empty list and a one-item
  // list both count 0.
  for (std::size_t at = list.find("%#%"); at != std::string_view::npos; at = list.find("%#%", at + 3)) ++n;
  return n;
}

}  // namespace

std::optional<TBatchError> CheckSQLParams(const TBatchSettings& s) {
  if (!s.SrcSQLFile.empty()) {
    std::error_code ec;
    // The error_code overload makes a failing check return false instead of throwing, so a missing
    // path and an unreadable one both give message 117.
    if (!std::filesystem::is_regular_file(s.SrcSQLFile, ec))
      return TBatchError{ParamsErrorText(FileNameDetail(117, s.SrcSQLFile))};
  }
  // Checked only when macro names are given; names "a%#%b" with values "1" count 1 against 0 and
  // fail.
  if (!s.SQLMacroNames.empty() && CountSeparators(s.SQLMacroNames) != CountSeparators(s.SQLMacroValues))
    return TBatchError{ParamsErrorText(BatchMessage(159))};
  if (!s.SQLParamNames.empty()) {
    const std::size_t names = CountSeparators(s.SQLParamNames);
    if (names != CountSeparators(s.SQLParamValues)) return TBatchError{ParamsErrorText(BatchMessage(160))};
    // Types are required whenever names are given, even a single name with zero separators.
    if (s.SQLParamTypes.empty() || names != CountSeparators(s.SQLParamTypes))
      return TBatchError{ParamsErrorText(BatchMessage(161))};
  }
  return std::nullopt;
}

// Expects uppercase names, as exporttype= and ApplyExportType produce; any unknown name, the empty
// one included, falls back to ddTXT.
TDBDrv ExportFormatOfTypeName(std::string_view name) {
  if (name == "DATABASE") return ddNoMatter;
  if (name == "CSV") return ddCSV;
  if (name == "EXCEL" || name == "XLS") return ddExcel;
  if (name == "EXCELXML") return ddExcelXML;
  if (name == "XLSX") return ddXLSX;
  if (name == "JSON" || name == "JSONL" || name == "NDJSON") return ddJSON;
  if (name == "HTML" || name == "HTM") return ddHTML;
  if (name == "XML") return ddXML;
  if (name == "RTF") return ddRTF;
  if (name == "DBF" || name == "DBASE") return ddDBASESimple;
  if (name == "INSERT" || name == "SQL") return ddSQL;
  return ddTXT;
}

void ApplyExportType(TBatchSettings& s) {
  if (s.ExportTypeName.empty()) {
    // A target kind, or any target driver kind but ddNoMatter, makes it a database export.
    if (s.TrgNameType != dntUnknown || s.TrgKind != ddNoMatter) {
      s.ExportTypeName = "DATABASE";
    } else {
      // Otherwise the target's extension without its dot names the type: "out.xlsx" gives "XLSX"
      // and so ddXLSX; no extension gives an empty name and so text.
      const std::string ext = ExtractFileExt(s.TrgDatabase);
      s.ExportTypeName = AsciiUpperCase(ext.empty() ? ext : ext.substr(1));
    }
  }
  s.ExportFormat = ExportFormatOfTypeName(s.ExportTypeName);
  // Every name that falls back to text, unknown ones included, is renamed "TEXT".
  if (s.ExportFormat == ddTXT) s.ExportTypeName = "TEXT";

  const std::string& x = s.XMLSchemaText;
  // The texts were lowercased when read; an unknown or empty text gives 1, "xsl" or "3" gives 3.
  s.XMLSchema = (x == "ado" || x == "0") ? 0 : (x == "simple" || x == "2") ? 2 : (x == "xsl" || x == "3") ? 3 : 1;
  const std::string& t = s.TextSchemaText;
  s.TextSchema = (t == "ado" || t == "1") ? TTextSchema::ttADO : (t == "bde" || t == "2") ? TTextSchema::ttBDE
                                                                                       : TTextSchema::ttStd;
  const std::string& d = s.DBFVersionText;
  // Defaults to version 3 for any other text.
  s.DBFVersion = (d == "dbaseiv" || d == "4") ? 4 : (d == "dbasev" || d == "5") ? 5 : 3;
  // The language name is kept only for a DBF export, taken from the encoding setting.
  s.DBFLanguageName = s.ExportFormat == ddDBASESimple ? s.Encoding : std::string();
}
