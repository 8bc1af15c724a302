/*
 * Turns a batch run's settings into "name: value" lines, and hides passwords both there and in
 * command-line arguments. DumpBatchSettings passes every field through the Lines helper: free text
 * is quoted by Quoted, flags become yes/no, and enum values become the words a user knows.
 * Password fields show only whether they are empty. RedactArgument hides what follows a password
 * option word and otherwise leaves the argument to RedactConStrPasswords; RedactArguments also
 * hides the argument after a bare password option. EscapeControlChars and EscapeMessageText make
 * text printable on a terminal or in a log, the second keeping CR LF breaks.
 */
#include "SettingsDump.h"

#include <cstdio>
#include <initializer_list>

#include "ConStr.h"
#include "DBInfo.h"
#include "StrUtil.h"

namespace {

// Double-quoted, with control characters, quotes and backslashes escaped, so that a TAB, a CR
// LF or a trailing blank can be seen.
std::string Quoted(std::string_view v) {
  std::string out = "\"";
  for (const char c : v) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // Any other C0 control or DEL becomes "\xNN" in upper-case hex; for example ESC (0x1B)
        // becomes \x1B. Bytes from 0x80 up pass unchanged, because the test works on the unsigned
        // value.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char hex[8];
          // "\xNN" and its terminator take 5 bytes, which fits the 8 of hex.
          std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// The words a user knows for the access layers, name kinds and kinds of a run.
std::string_view InterfaceWords(TDBInfoBaseType t) {
  switch (t) {
    case TDBInfoBaseType::dbtADO: return "ADO (ODBC, connection strings and table files)";
    case TDBInfoBaseType::dbtBDE: return "BDE (aliases and table folders)";
    case TDBInfoBaseType::dbtIB: return "InterBase/Firebird";
    case TDBInfoBaseType::dbtUnknown: return "not given";
    // Any other interface value falls back to BaseTypeName.
    default: return BaseTypeName(t);
  }
}

std::string_view NameKindWords(TDBInfoNameType t) {
  switch (t) {
    case TDBInfoNameType::dntFolder: return "folder";
    case TDBInfoNameType::dntFile: return "file";
    case TDBInfoNameType::dntAlias: return "ODBC data source (or alias)";
    case TDBInfoNameType::dntConString: return "connection string";
    // dntUnknown leaves the switch and, like any value outside the listed enumerators, reaches the
    // "not known" return below.
    case TDBInfoNameType::dntUnknown: break;
  }
  return "not known";
}

std::string KindWords(TDBDrv kind) {
  if (kind == TDBDrv::ddUnknown) return "not known";
  if (kind == TDBDrv::ddNoMatter) return "any";
  return std::string(KindDisplayName(kind));
}

std::string FormatWords(TDBDrv format) {
  switch (format) {
    // Here ddNoMatter reads as writing into a database table, while KindWords shows the same value
    // as "any".
    case TDBDrv::ddNoMatter: return "database table";
    case TDBDrv::ddTXT: return "text";
    case TDBDrv::ddDBASESimple: return "dBase table";
    case TDBDrv::ddSQL: return "SQL script";
    case TDBDrv::ddExcel: return "Excel (XLS)";
    case TDBDrv::ddExcelXML: return "Excel XML";
    default: return std::string(KindDisplayName(format));
  }
}

// Neither the password nor its length is shown: an empty one appears as "" and any other as ***,
// so a dry run still tells whether one was given.
std::string Secret(std::string_view v) { return v.empty() ? "\"\"" : "***"; }

std::string_view YesNo(bool b) { return b ? "yes" : "no"; }

std::string_view ActionName(TBatchAction a) {
  switch (a) {
    case TBatchAction::baExport: return "export";
    case TBatchAction::baCopy: return "copy";
    case TBatchAction::baNone: break;
  }
  return "none";
}

// Collects the dump in text_, one line per call and each ending in '\n'. Text quotes the value,
// Flag writes yes/no and Number writes decimal.
class Lines {
 public:
  void Add(std::string_view name, std::string_view value) {
    text_ += name;
    text_ += ": ";
    text_ += value;
    text_ += '\n';
  }
  void Text(std::string_view name, std::string_view value) { Add(name, Quoted(value)); }
  void Flag(std::string_view name, bool value) { Add(name, YesNo(value)); }
  void Number(std::string_view name, int value) { Add(name, std::to_string(value)); }
  std::string text_;
};

}  // namespace

// Matches substrings of the lower-cased word, so "-srcpassword", "-trgdbpwd" and the mistyped
// "-srcpasword" (holding "pasw") all count, and so does any other word that merely contains one of
// these parts.
bool IsPasswordWord(std::string_view word) {
  const std::string w = AsciiLowerCase(word);
  for (std::string_view part : {"pass", "pasw", "pwd"})
    if (w.find(part) != std::string::npos) return true;
  return false;
}

std::string RedactArgument(std::string_view arg) {
  const std::string_view t = Trim(arg);
  // Only a trimmed argument beginning with '-', '/' or '"' is looked at as an option word.
  if (!t.empty() && (t.front() == '-' || t.front() == '/' || t.front() == '"')) {
    // The option word ends at "=", ":" or a blank; whatever follows a password word is hidden,
    // in every form ("-srcpassword=x", "-srcpassword:x", "-srcpassword x", mistyped words).
    const std::size_t end = t.find_first_of("=: \t");
    // The word and its separator are kept: "-srcpassword=x" gives "-srcpassword=***" and
    // "-srcpassword x" gives "-srcpassword ***". The result is built from the trimmed text, so
    // leading blanks are dropped.
    if (end != std::string_view::npos && IsPasswordWord(t.substr(0, end)))
      return std::string(t.substr(0, end + 1)) + "***";
  }
  // Everything else, including a password option with no separator, goes untrimmed to
  // RedactConStrPasswords.
  return RedactConStrPasswords(arg);
}

// A bare option has no separator at all, so its value can only be the next argument.
bool IsBarePasswordOption(std::string_view arg) {
  const std::string_view t = Trim(arg);
  return !t.empty() && (t.front() == '-' || t.front() == '/') && t.find_first_of("=: \t") == std::string_view::npos &&
         IsPasswordWord(t);
}

std::vector<std::string> RedactArguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  bool hide_next = false;
  for (const std::string& a : args) {
    // hide_next comes from the previous argument: for {"-srcpassword", "S3cret"} the second
    // becomes ***. It is recomputed from every argument, hidden ones too, so "-pwd" "-pwd" "x"
    // hides both of the last two.
    out.push_back(hide_next ? std::string("***") : RedactArgument(a));
    hide_next = IsBarePasswordOption(a);
  }
  return out;
}

std::string EscapeControlChars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char hex[12];
    // Unlike Quoted, tab, CR and LF are written in hex here, and quotes and backslashes stay as
    // they are.
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // The C1 controls of UTF-8 (U+0080 to U+009F) act like ESC sequences on many terminals.
      std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned char>(text[i + 1]));
      out += hex;
      // The continuation byte was consumed together with the C2.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string EscapeMessageText(std::string_view text) {
  std::string out;
  for (std::size_t start = 0;;) {
    // Only CR LF pairs are kept as breaks. A lone CR or LF is escaped, so "a\r\nb\n" gives "a", CR
    // LF, then "b\x0A".
    const std::size_t at = text.find("\r\n", start);
    // With no further CR LF, npos takes the rest of the text.
    out += EscapeControlChars(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    out += "\r\n";
    start = at + 2;
  }
}

std::string DumpBatchSettings(const TBatchSettings& s) {
  Lines o;
  o.Add("action", ActionName(s.Action));
  o.Flag("silent", s.Silent);
  o.Add("source interface", InterfaceWords(s.SrcInterface));
  o.Add("source name kind", NameKindWords(s.SrcNameType));
  o.Add("source kind", KindWords(s.SrcKind));
  // A connection string can hold a password, so the database names are redacted before quoting.
  o.Text("source database", RedactConStrPasswords(s.SrcDatabase));
  o.Text("source user name", s.SrcUserName);
  o.Add("source password", Secret(s.SrcPassword));
  o.Text("source table", s.SrcTable);
  o.Flag("source is a mask", s.SrcIsMask);
  o.Flag("source is a list", s.SrcIsList);
  o.Flag("source usable", s.SrcUsable);
  o.Text("source SQL file", s.SrcSQLFile);
  o.Text("SQL parameter names", s.SQLParamNames);
  o.Text("SQL parameter values", s.SQLParamValues);
  o.Text("SQL parameter types", s.SQLParamTypes);
  o.Text("SQL macro names", s.SQLMacroNames);
  o.Text("SQL macro values", s.SQLMacroValues);
  o.Text("filter", s.Filter);
  o.Flag("filter partial", s.FilterPartial);
  o.Flag("filter case-sensitive", s.FilterCaseSensitive);
  o.Text("sort", s.Sort);
  o.Add("target interface", InterfaceWords(s.TrgInterface));
  o.Add("target name kind", NameKindWords(s.TrgNameType));
  o.Add("target kind", KindWords(s.TrgKind));
  o.Text("target database", RedactConStrPasswords(s.TrgDatabase));
  o.Text("target user name", s.TrgUserName);
  o.Add("target password", Secret(s.TrgPassword));
  o.Text("target table", s.TrgTable);
  o.Flag("target is a mask", s.TrgIsMask);
  o.Flag("target is a list", s.TrgIsList);
  // This line appears only when s.MultiTable() holds.
  if (s.MultiTable()) o.Flag("target usable", s.TrgUsable);
  o.Text("SQL table name", s.SQLTableName);
  o.Text("export type name", s.ExportTypeName);
  o.Add("export format", FormatWords(s.ExportFormat));
  o.Text("export mode", s.ExportModeText);
  o.Text("columns", s.Columns);
  o.Text("field mappings", s.FieldMappings);
  o.Text("field mappings file", s.FieldMappingsFile);
  o.Text("key fields", s.KeyFields);
  o.Text("SQL statement type", s.SQLStatementType);
  o.Flag("include column names", s.IncludeColNames);
  o.Flag("include memo", s.IncludeMemo);
  o.Flag("include images", s.IncludeImages);
  o.Flag("delimit all fields", s.DelimitAllFields);
  o.Flag("XML use CDATA", s.XMLUseCData);
  o.Flag("add DDL", s.AddDDL);
  o.Flag("memory saving", s.MemorySaving);
  o.Flag("use SQL parameters", s.UseSQLParameters);
  o.Flag("prompt before drop", s.PromptBeforeDrop);
  o.Flag("prompt before empty", s.PromptBeforeEmpty);
  o.Text("separator", s.Separator);
  o.Text("line terminator", s.LineTerminator);
  o.Text("SQL separator", s.SQLSeparator);
  o.Text("encoding", s.Encoding);
  o.Text("DBF language name", s.DBFLanguageName);
  o.Text("document title", s.DocTitle);
  o.Text("target image format", s.TargetImageFormat);
  o.Text("float format", s.FloatFormat);
  o.Text("date-time format", s.DateTimeFormat);
  o.Text("target database type", s.TargetDBType);
  o.Text("alternate row colour", s.AlternateRowColor);
  // The numeric code comes first, then its text quoted.
  o.Add("XML schema", std::to_string(s.XMLSchema) + " " + Quoted(s.XMLSchemaText));
  // ttADO shows as Schema.ini, ttBDE as .sch file, and any other value as none.
  o.Add("text schema", std::string(s.TextSchema == TTextSchema::ttADO   ? "Schema.ini"
                                    : s.TextSchema == TTextSchema::ttBDE ? ".sch file"
                                                                         : "none") +
                           " " + Quoted(s.TextSchemaText));
  o.Add("DBF version", std::to_string(s.DBFVersion) + " " + Quoted(s.DBFVersionText));
  o.Number("rows per sheet", s.RowsPerSheet);
  o.Number("records per line", s.RecordsPerLine);
  o.Number("commit interval", s.CommitInterval);
  o.Number("record limit", s.RecordLimit);
  o.Flag("minimize", s.Minimize);
  o.Flag("close when done", s.CloseWhenDone);
  o.Flag("close on error", s.CloseOnError);
  o.Flag("open target", s.OpenTarget);
  o.Flag("append log", s.AppendLog);
  o.Text("log file", s.LogFile);
  // Positional arguments are numbered from 1. Each is redacted on its own, so the hiding of the
  // argument after a bare password option is not applied here.
  for (std::size_t i = 0; i < s.Positional.size(); ++i)
    o.Text("positional " + std::to_string(i + 1), RedactArgument(s.Positional[i]));
  for (const std::string& arg : s.Ignored) o.Text("ignored", RedactArgument(arg));
  return o.text_;
}
