/*
 * Writes a dataset's rows into a database table. CreateTarget readies the table for the export
 * mode: it may ask first, then drops, empties or creates the table, retrying a create with a
 * rewritten text for some kinds. ExportToDB has an inner SQL writer render one row's statements.
 * It binds each parameter to a source field and a target column, then prepares the statements.
 * WriteRecord runs them for a row, counts affected rows and commits every CommitInterval rows. A
 * failed row is reported with the column most likely at fault.
 */
#include "ExportDB.h"

#include <algorithm>
#include <cctype>

#include "Identifiers.h"
#include "SqlQuote.h"
#include "StrUtil.h"

namespace {

using enum TDBDrv;
using TEM = TExportMode;

// These modes change rows that exist by their key fields; CreateTarget never creates a table for
// them.
bool ChangesByKey(TEM mode) { return mode == TEM::emUpdate || mode == TEM::emDelete || mode == TEM::emAppendUpdate; }

// These modes only make the table: CreateTarget returns false and ExportToDB writes no rows.
bool WritesNoRows(TEM mode) { return mode == TEM::emCreate || mode == TEM::emReplace; }

// The kind a table name's extension stands for, when the target kind says nothing.
TDBDrv KindOfTableExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot, as in ".csv", leaves no name, so it names no kind. "Orders.CSV" gives ddASCII.
  if (dot == std::string_view::npos || dot == 0) return ddNoMatter;
  const std::string ext = AsciiLowerCase(name.substr(dot));
  if (ext == ".txt" || ext == ".csv") return ddASCII;
  if (ext == ".dbf") return ddDBASE;
  if (ext == ".db") return ddPDOX;
  return ddNoMatter;
}

// Cuts UTF-8 text to at most `chars` characters, never inside a character.
bool CutToChars(std::string& text, int chars) {
  int seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) start no character. Cutting "héllo" to 2 gives "hé". A text of
    // at most `chars` characters stays as it is, and the result is false.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == chars) {
      text.resize(i);
      return true;
    }
    ++seen;
  }
  return false;
}

// Replaces every case-insensitive occurrence of `from` by `to`.
void ReplaceNoCase(std::string& s, std::string_view from, std::string_view to) {
  const std::string upper_from = AsciiUpperCase(from);
  for (std::size_t pos = 0;;) {
    // Upper-cased again each round because the last replacement moved the text; ASCII case mapping
    // keeps the positions equal to the original's.
    const std::string upper = AsciiUpperCase(s);
    pos = upper.find(upper_from, pos);
    if (pos == std::string::npos) return;
    s.replace(pos, from.size(), to);
    // Searching on after `to` keeps a `to` that contains `from` from being replaced again.
    pos += to.size();
  }
}

bool IsTextDestination(TFieldType t) {
  return t == TFieldType::ftString || t == TFieldType::ftWideString || t == TFieldType::ftFixedChar ||
         t == TFieldType::ftFixedWideChar;
}

}  // namespace

TMoxExport2DB::TMoxExport2DB() {
  // Rows go to a table, not a text: no title row.
  NeedTitle = false;
}

TMoxExport2DB::~TMoxExport2DB() {
  // A password lives no longer than the writer.
  std::fill(Password.begin(), Password.end(), '\0');
}

void TMoxExport2DB::SetKeyFieldsCommaSeparated(std::string_view text) {
  // "a, ,b" gives {"a", "b"}: names are trimmed and empty ones dropped, so an empty text gives no
  // key fields.
  key_fields_.clear();
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view name = Trim(text.substr(0, comma));
    if (!name.empty()) key_fields_.emplace_back(name);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}

std::string TMoxExport2DB::GetDescription() const { return std::string(Trim(KindDisplayName(TargetDatabaseType))); }

TDBDrv TMoxExport2DB::TargetKind() const {
  // An explicit kind wins; only ddNoMatter looks at the name, so "out.dbf" gives ddDBASE.
  if (TargetDatabaseType == ddNoMatter) {
    const TDBDrv by_ext = KindOfTableExtension(TargetTableName);
    if (by_ext != ddNoMatter) return by_ext;
  }
  return TargetDatabaseType;
}

void TMoxExport2DB::CheckMappings() {
  // Does nothing without an open dataset. The default mappings name each destination with the
  // field's upper-case name.
  if (!Dataset || !Dataset->Active()) return;
  if (MappingCount() == 0)
    AddDefaultMappings([](const std::string& field, const TColumn*) { return AsciiUpperCase(field); });
  TurnMappings();
  LegalizeMappingNames(MutableMappings(), TargetKind());
  TurnMappings();
}

std::string TMoxExport2DB::QuotedTargetName() const {
  return QuoteTableName(TargetTableName, false, TargetKind(), BaseType());
}

std::string TMoxExport2DB::PlainTargetName() const {
  std::string name(Trim(TargetTableName));
  // A double-quoted or backticked name is unquoted, because the lookups take the bare name.
  if (IsDoubleQuoted(name)) return UnquoteIdentifier(name);
  if (IsQuotedIdentifier(name, TQuoteStyle::Backtick)) return UnquoteIdentifier(name, TQuoteStyle::Backtick);
  return name;
}

std::string TMoxExport2DB::CreateRetryText(const std::string& sql) const {
  std::string out = sql;
  const TDBDrv kind = TargetKind();
  // For ddIB and ddFB a TIMESTAMP, TIME or DATETIME type that ends a column line becomes DATE: "D
  // TIMESTAMP," gives "D DATE,".
  if (kind == ddIB || kind == ddFB) {
    for (const char* type : {" TIMESTAMP", " TIME", " DATETIME"}) {
      ReplaceNoCase(out, std::string(type) + ",", " DATE,");
      ReplaceNoCase(out, std::string(type) + "\r", " DATE\r");
    }
  } else if (kind == ddDBASE || kind == ddPDOX || kind == ddTXT) {
    ReplaceNoCase(out, " NOT NULL\r", "\r");
    ReplaceNoCase(out, " NOT NULL,\r", ",\r");
  }
  // Empty when nothing changed, so the caller makes no retry.
  return out == sql ? std::string() : out;
}

bool TMoxExport2DB::CreateTarget(bool& skip, bool& cancel) {
  // Both flags stay false unless a prompt handler sets them.
  skip = cancel = false;
  if (Trim(PlainTargetName()).empty())
    throw EMoxExportError("ExpErr-00040: The export into a database needs the name of its target table.");
  // The names are made legal for the kind the connection found.
  if (Dataset && Dataset->Active()) CheckMappings();
  const std::string quoted = QuotedTargetName();
  const TDBDrv kind = TargetKind();
  std::vector<std::string> list;
  for (int i = 0; i < MappingCount(); ++i) list.push_back(std::string(DestName(i)) + "=" + std::string(SourceName(i)));
  const std::string create = GetCreateTableSQL(kind, Dataset, nullptr, quoted, &list, BaseType());

  bool exists = false;
  // The create modes skip the lookup: a table that exists makes the create below fail with the
  // server's own error.
  if (ExportMode != TEM::emCreate && ExportMode != TEM::emCreateInsert) exists = TargetExists(PlainTargetName());
  long long ignored = 0;
  if (exists) {
    // The handler may change the mode through this copy; it becomes ExportMode only when the run
    // neither skips nor cancels.
    TExportMode mode = ExportMode;
    if ((mode == TEM::emReplace || mode == TEM::emReplaceInsert) && PromptDropTarget && BeforeDropTarget)
      BeforeDropTarget(*this, TargetTableName, mode, skip, cancel);
    else if (mode == TEM::emEmptyInsert && PromptEmptyTarget && BeforeEmptyTarget)
      BeforeEmptyTarget(*this, TargetTableName, mode, skip, cancel);
    if (skip || cancel) return false;
    ExportMode = mode;
    if (ExportMode == TEM::emReplace || ExportMode == TEM::emReplaceInsert) {
      ExecSQL("drop table " + quoted, ignored);
      // After the drop the table no longer exists, so the create below runs.
      exists = false;
    } else if (ExportMode == TEM::emEmptyInsert) {
      ExecSQL("delete from " + quoted, ignored);
    }
  }
  // A create runs when the mode does not change rows by key and the table is not known to exist,
  // or exists under a mode other than emEmptyInsert and emAppend.
  if (!ChangesByKey(ExportMode) &&
      (!exists || (ExportMode != TEM::emEmptyInsert && ExportMode != TEM::emAppend))) {
    try {
      ExecSQL(create, ignored);
    } catch (const std::exception& first) {
      const std::string retry = CreateRetryText(create);
      // No rewrite for this kind, or none changed the text: the first error goes on unchanged.
      if (retry.empty()) throw;
      try {
        ExecSQL(retry, ignored);
      } catch (const std::exception&) {
        // The first error tells what is wrong with the table ("exists", a type); the retry's
        // would hide it.
        throw EDatabaseError(first.what());
      }
    }
    // PrepareStatements may then match target columns by position.
    TargetCreated = true;
  }
  // True when rows follow the table's creation.
  return !WritesNoRows(ExportMode);
}

void TMoxExport2DB::OpenTarget() { target_columns_ = TargetColumns(PlainTargetName()); }

void TMoxExport2DB::ExportToDB(TDataSet* dataset) {
  if (dataset) Dataset = dataset;
  if (TargetDatabaseType == ddNoMatter || TargetDatabaseType == ddUnknown)
    TargetDatabaseType = CheckTargetDatabaseType();
  WriteHeader();
  // WriteHeader runs first in any case. Then nothing is written when no rows are wanted, the mode
  // only makes the table, or the dataset is missing, closed or empty.
  if (MaxRows == 0 || WritesNoRows(ExportMode) || !Dataset || !Dataset->Active() || Dataset->IsEmpty()) return;
  if (ChangesByKey(ExportMode) && key_fields_.empty())
    throw EMoxExportError("ExpErr-00041: Updating or deleting rows of table '" + TargetTableName +
                          "' needs key fields that identify them.");
  if (target_columns_.empty()) OpenTarget();
  // pending_ counts rows since the last commit; rows_affected_ is always committed_ + pending_.
  pending_ = 0;
  rows_affected_ = committed_;
  // Clears the statements, the inner writer and its stream on every exit, normal or by exception.
  struct Release {
    TMoxExport2DB& w;
    ~Release() {
      w.statements_.clear();
      w.inner_.reset();
      w.inner_stream_.Clear();
    }
  } release{*this};
  PrepareStatements();
  StartTransaction();
  TMemoryStream none;
  try {
    ExportToStream(none);
  } catch (...) {
    try {
      // A failing rollback is swallowed so the row's error is the one rethrown; DroppedPending
      // still runs.
      CheckRollback();
    } catch (...) {
      // The row's failure is the one to report.
    }
    DroppedPending();
    throw;
  }
}

void TMoxExport2DB::PrepareStatements() {
  statements_.clear();
  TDataSet& ds = *Dataset;
  if (MappingCount() == 0) CheckMappings();
  // The inner writer renders the current record only (MaxRows 1, selected range), with parameters,
  // to give the statement texts.
  inner_ = std::make_unique<TMoxExport2SQL>();
  TMoxExport2SQL& in = *inner_;
  in.Parent = this;
  in.Dataset = &ds;
  in.SetMappings(Mappings());
  in.SetKeyFields(key_fields_);
  in.UseParameterizedQueries = true;
  in.IncludeInvisibleColumns = IncludeInvisibleColumns;
  // ddNoMatter on a dbtBDE base is rendered as ddSQL.
  in.TargetDBType = TargetKind() == ddNoMatter && BaseType() == TDBInfoBaseType::dbtBDE ? ddSQL : TargetKind();
  in.ParentBaseType = BaseType();
  in.TableName = TargetTableName;
  in.MaxRows = 1;
  in.RecordRange = TRecordRange::rrSelected;
  in.SetSeparator("");
  in.IncludeMemo = true;
  // emUpdate gives update, emDelete delete, emAppendUpdate merge, and any other mode insert.
  in.SQLStatementType = ExportMode == TEM::emUpdate         ? TSQLStatementType::sttUpdate
                        : ExportMode == TEM::emDelete       ? TSQLStatementType::sttDelete
                        : ExportMode == TEM::emAppendUpdate ? TSQLStatementType::sttMerge
                                                            : TSQLStatementType::sttInsert;
  // At both ends the cursor is not on a record; First gives the inner writer one.
  if (ds.Bof() && ds.Eof()) ds.First();
  in.ExportToStream(inner_stream_);
  // One statement, or two for a merge (update, then insert); none or more than two is an error.
  if (in.Statements().empty() || in.Statements().size() > 2)
    throw EMoxExportError("ExpErr-00042: No statement for the rows of table '" + TargetTableName + "'.");
  for (const TSqlStatement& s : in.Statements()) {
    TBoundStatement b;
    // Each parameter gets its field's placeholder, or "?" when no field of that name is found.
    b.Text = s.Compose([&](int, const std::string& field) {
      const TField* f = ds.FindField(field);
      return f ? ParamPlaceholder(*f) : std::string("?");
    });
    int n = 0;
    for (const std::string& field_name : s.Params) {
      TSQLParam p;
      // Parameters are named A1, A2, … in the order of s.Params.
      p.ParamName = "A" + std::to_string(++n);
      p.SrcField = ds.FindField(field_name);
      if (!p.SrcField) throw EMoxExportError("ExpErr-00031: Key field '" + field_name + "' is not a field of the record source.");
      // The destination: the mapping line of the field, and the target column of that name (or,
      // in a table this run created, at that position).
      int line = -1;
      // The first mapping line whose source name matches, ignoring case.
      for (int i = 0; i < MappingCount() && line < 0; ++i)
        if (SameText(SourceName(i), field_name)) line = i;
      if (line >= 0) {
        const std::string dest(DestName(line));
        p.TrgColumn = IsDoubleQuoted(dest) ? UnquoteIdentifier(dest) : dest;
        const TTargetColumn* col = nullptr;
        // No break: when several columns match, the last one wins.
        for (const TTargetColumn& c : target_columns_)
          if (SameText(c.Name, p.TrgColumn)) col = &c;
        if (!col && TargetCreated && static_cast<std::size_t>(line) < target_columns_.size())
          col = &target_columns_[static_cast<std::size_t>(line)];
        if (col) {
          p.TrgDatatype = col->DataType;
          p.TrgSize = col->Size;
        }
      } else {
        p.TrgColumn = field_name;
      }
      b.Params.push_back(std::move(p));
    }
    static constexpr std::string_view kHead = "INSERT INTO ", kTail = " VALUES (";
    // Example: a first piece "INSERT INTO Orders VALUES (" gives InsertTarget "Orders"; only
    // inserts with parameters get one.
    const std::string& first = s.Pieces.front();
    if (in.SQLStatementType == TSQLStatementType::sttInsert && !s.Params.empty() && first.starts_with(kHead) &&
        first.ends_with(kTail))
      b.InsertTarget = first.substr(kHead.size(), first.size() - kHead.size() - kTail.size());
    statements_.push_back(std::move(b));
  }
  // Prepared after all are bound; slot i is statement i, as RunRecord and FailRow use them.
  for (std::size_t i = 0; i < statements_.size(); ++i) PrepareParameterizedQuery(static_cast<int>(i), statements_[i]);
}

TVariant TMoxExport2DB::ParamValue(const TSQLParam& param) {
  const TField& f = *param.SrcField;
  // A null field is an empty variant, whatever the destination.
  if (f.IsNull()) return TVariant();
  // A Boolean kept in a text column (a kind without a Boolean type) is its first letter, as
  // scripts write it.
  if (f.DataType() == TFieldType::ftBoolean && IsTextDestination(param.TrgDatatype) && param.TrgSize > 0)
    return TVariant::String(f.AsBoolean() ? "T" : "F");
  // A command export passes every other value unchanged.
  if (SQLCommandExport) return f.Value();
  // The cell rules of writing through the target's own record.
  const TFieldType dest = param.TrgDatatype;
  // Only a text goes in as text: other values keep their type, so a date never reaches a
  // column as the display text of some locale.
  if (IsTextDestination(dest) && IsTextType(f.DataType())) {
    std::string text = f.AsString();
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (param.TrgSize > 0 && CutToChars(text, param.TrgSize) && OnValueTruncated)
      OnValueTruncated(*this, param.TrgColumn, RowsExported() + 1);
    return TVariant::String(text);
  }
  // A Boolean going into a numeric column is 1 when its text is "true", ignoring case, and 0
  // otherwise.
  if (f.DataType() == TFieldType::ftBoolean &&
      (dest == TFieldType::ftSmallint || dest == TFieldType::ftInteger || dest == TFieldType::ftWord ||
       dest == TFieldType::ftFloat || dest == TFieldType::ftLargeint))
    return TVariant::Integer(SameText(f.AsString(), "true") ? 1 : 0);
  return f.Value();
}

void TMoxExport2DB::RunRecord() {
  long long affected = 0;
  // Tracks which statement failed, so FailRow reads that statement's parameters.
  std::size_t slot = 0;
  try {
    ExecPrepared(0, affected);
    // An update that found no row is followed by the insert of it.
    if (statements_.size() == 2 && affected <= 0) {
      slot = 1;
      ExecPrepared(1, affected);
    }
  } catch (const std::exception& e) {
    FailRow(e, static_cast<int>(slot));
  }
  // A negative count counts as none.
  if (affected < 0) affected = 0;
  // A command export adds the reported count, so an update of 3 rows adds 3; otherwise a record
  // adds 1 when anything changed.
  if (SQLCommandExport) {
    pending_ += static_cast<unsigned>(affected);
  } else if (affected > 0) {
    // A located row changed, or a new one: one row for the record.
    ++pending_;
  }
  rows_affected_ = committed_ + pending_;
}

void TMoxExport2DB::FailRow(const std::exception& e, int slot) {
  // The failing record's number counts from 1.
  const int row = RowsExported() + 1;
  std::string column;
  const TBoundStatement& s = statements_.at(static_cast<std::size_t>(slot));
  // The column whose value the target cannot hold: a text longer than the column, or the
  // column the server's message names.
  for (const TSQLParam& p : s.Params) {
    // First choice: the first non-null text parameter whose source text is longer than its column.
    if (p.TrgSize > 0 && IsTextDestination(p.TrgDatatype) && !p.SrcField->IsNull()) {
      std::string text = p.SrcField->AsString();
      if (CutToChars(text, p.TrgSize)) {
        column = p.TrgColumn;
        break;
      }
    }
  }
  if (column.empty()) {
    // Otherwise the longest column name in the upper-cased message wins, so ORDER_ID beats ID when
    // both appear in it.
    const std::string message = AsciiUpperCase(e.what());
    std::size_t best = 0;
    for (const TSQLParam& p : s.Params) {
      const std::string name = AsciiUpperCase(p.TrgColumn);
      if (name.size() > best && message.find(name) != std::string::npos) {
        column = p.TrgColumn;
        best = name.size();
      }
    }
  }
  FailRecord(row, column, e.what());
}

void TMoxExport2DB::FailRecord(int row, const std::string& column, const std::string& message) {
  // FailRecord always throws.
  const std::string where = column.empty() ? std::string("(the database names no column)") : "column '" + column + "'";
  throw EMoxExportError("ExpErr-00043: Record " + std::to_string(row) + " could not be written into table '" +
                        TargetTableName + "', " + where + ": " + message);
}

void TMoxExport2DB::WriteRecord() {
  RunRecord();
  SetRowsExported(RowsExported() + 1);
  // CommitInterval 100 commits after rows 100, 200, … and starts a new transaction; 0 leaves one
  // commit for WriteFooter.
  if (CommitInterval > 0 && RowsExported() % CommitInterval == 0 && CheckInTransaction()) {
    CheckCommit();
    StartTransaction();
  }
}

void TMoxExport2DB::WriteFooter() {
  // Commits the remaining rows before the footer event.
  CheckCommit();
  if (OnBeforeWriteFooter) OnBeforeWriteFooter(*this);
}

void TMoxExport2DB::DescribeProperties(TPropertyList& list) {
  TMoxExport::DescribeProperties(list);
  // Row layout properties of the file writers mean nothing to a table.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const TPropInfo& p) {
                              return p.Name == "DestCols" || p.Name == "NeedTitle" || p.Name == "LineTerminator" ||
                                     p.Name == "Encoding" || p.Name == "IncludeBOM";
                            }),
             list.end());
  // The helpers bind properties to these fields by reference, so the entries work only while this
  // writer exists.
  auto boolean = [&list](std::string name, bool& field, bool def) {
    list.push_back({std::move(name), TPropKind::Boolean, [&field] { return TPropValue(field); },
                    [&field](const TPropValue& v) { field = std::get<bool>(v); }, TPropValue(def)});
  };
  auto text = [&list](std::string name, std::string& field) {
    list.push_back({std::move(name), TPropKind::String, [&field] { return TPropValue(field); },
                    [&field](const TPropValue& v) { field = std::get<std::string>(v); }, TPropValue(std::string())});
  };
  boolean("DestrojDBObjOnFree", DestrojDBObjOnFree, true);
  list.push_back({"CommitInterval", TPropKind::Integer, [this] { return TPropValue(std::int64_t{CommitInterval}); },
                  [this](const TPropValue& v) { CommitInterval = static_cast<int>(std::get<std::int64_t>(v)); },
                  TPropValue(std::int64_t{100})});
  // Stored by value name; a name that matches no kind throws.
  list.push_back({"TargetDatabaseType", TPropKind::Enum,
                  [this] { return TPropValue(std::string(DBDrvValueName(TargetDatabaseType))); },
                  [this](const TPropValue& v) {
                    const std::string& name = std::get<std::string>(v);
                    for (int i = 0; i < kDBDrvCount; ++i)
                      if (DBDrvValueName(static_cast<TDBDrv>(i)) == name) {
                        TargetDatabaseType = static_cast<TDBDrv>(i);
                        return;
                      }
                    throw EMoxExportError("Invalid property value '" + name + "' for TargetDatabaseType");
                  },
                  TPropValue(std::string(DBDrvValueName(ddNoMatter)))});
  text("TargetTableName", TargetTableName);
  // The login is given for each run: the user name is kept, a password never is.
  text("UserName", UserName);
  boolean("SQLCommandExport", SQLCommandExport, true);
  boolean("UseParameterizedQueries", UseParameterizedQueries, true);
  // Defaults to an empty list of key fields.
  list.push_back({"KeyFields", TPropKind::StringList, [this] { return TPropValue(key_fields_); },
                  [this](const TPropValue& v) { key_fields_ = std::get<TStringList>(v); }, {}});
}
