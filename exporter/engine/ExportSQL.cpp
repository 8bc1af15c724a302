/*
 * Turns each record of a dataset into SQL text for a chosen database kind: INSERT, UPDATE, DELETE
 * or MERGE statements, or an UPDATE and INSERT pair where the kind has no MERGE of its own.
 * ExportToStream checks the key fields and the table name, then sets the quoted table and the
 * dialect before the framework run. Each WriteStatement builds one statement in stmt_, running the
 * framework's record step through WriteCells so that WriteCell writes each mapping in the current
 * role_. AppendValue writes each value as a literal or as a parameter slot. EndStatement then
 * writes the statement into the script or, with a Parent, queues it in statements_.
 */
#include "ExportSQL.h"

#include <algorithm>
#include <stdexcept>

#include "Identifiers.h"
#include "SqlDialect.h"
#include "SqlQuote.h"
#include "StrUtil.h"
#include "ValueText.h"

namespace {

using enum TDBDrv;
using TStt = TSQLStatementType;

// Digits with an optional sign, point and exponent: the only value texts written unquoted.
bool IsNumberText(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // At least one digit is needed before or after the point, so "5.", ".5" and "-1.5e+3" pass while
  // "+" and "." do not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    // An exponent mark needs digits after it, so "1e" fails; the final check also needs the whole
    // text used, so "1,5" fails.
    if (exp == 0) return false;
  }
  return i == s.size();
}

// Writes the last two decimal digits of v: 7 gives "07" and 123 gives "23".
void Two(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// Years are written with four digits at least: a shorter year is no date to the servers (and
// Oracle's RRRR reads two digits as a year near today).
void Year(std::string& out, int y) {
  // Pads on the left only: 7 gives "0007", while a five-digit year keeps all its digits.
  std::string digits = std::to_string(y);
  if (digits.size() < 4) out.append(4 - digits.size(), '0');
  out += digits;
}

// Marks a parameter by its name in script text, as {{{name}}}; the index is ignored.
std::string ParamMarker(int, const std::string& name) { return "{{{" + name + "}}}"; }

}  // namespace

// Interleaves pieces and placeholders, so Pieces must hold one more entry than Params, as Clear
// and AppendValue keep it: pieces {"x = ", ""} with the parameter "ID" give "x = {{{ID}}}" under
// ParamMarker.
std::string TSqlStatement::Compose(
    const std::function<std::string(int, const std::string&)>& placeholder) const {
  std::string out = Pieces.front();
  for (std::size_t i = 0; i < Params.size(); ++i) {
    out += placeholder(static_cast<int>(i), Params[i]);
    out += Pieces[i + 1];
  }
  return out;
}

void TSqlStatement::Clear() {
  // Leaves exactly one empty piece, so Pieces.front() and Pieces.back() stay valid while a
  // statement is built.
  Pieces.resize(1);
  Pieces.front().clear();
  Params.clear();
}

TMoxExport2SQL::TMoxExport2SQL() = default;

void TMoxExport2SQL::SetKeyFieldsCommaSeparated(std::string_view text) {
  key_fields_.clear();
  // Splits at each comma and drops pieces that Trim leaves empty, so " ID , ,Name" gives ID and
  // Name, and an empty text gives no key.
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view name = Trim(text.substr(0, comma));
    if (!name.empty()) key_fields_.emplace_back(name);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}

void TMoxExport2SQL::SetLineTerminator(std::string_view bytes) {
  TMoxExport::SetLineTerminator(bytes);
  // Keeps a separator that starts with a line break in step with the terminator: "\r\nGO" loses
  // its CR under "\n", and "\nGO" gains one under "\r\n"; other separators are kept as they are.
  if (!separator_.empty() && separator_[0] == '\r' && bytes == "\n") separator_.erase(0, 1);
  else if (!separator_.empty() && separator_[0] == '\n' && bytes == "\r\n") separator_.insert(0, 1, '\r');
}

std::string TMoxExport2SQL::GetDescription() const {
  // Any statement type not named here is described as INSERT.
  switch (SQLStatementType) {
    case TStt::sttMerge: return "SQL MERGE";
    case TStt::sttUpdate: return "SQL UPDATE";
    case TStt::sttDelete: return "SQL DELETE";
    default: return "SQL INSERT";
  }
}

TFormatSettings TMoxExport2SQL::MakeRunSettings() const {
  // A decimal point whatever the locale, so that number texts can match IsNumberText and be
  // written unquoted.
  return TMoxExport::MakeRunSettings().WithDotDecimal();
}

void TMoxExport2SQL::CheckMappings() {
  // Without an open dataset the mappings are left as they are. With none yet, every field is
  // mapped to its name in ASCII upper case, and the mappings are then passed to
  // LegalizeMappingNames for the target kind between two calls of TurnMappings.
  if (!Dataset || !Dataset->Active()) return;
  if (MappingCount() == 0)
    AddDefaultMappings([](const std::string& field, const TColumn*) { return AsciiUpperCase(field); });
  TurnMappings();
  LegalizeMappingNames(MutableMappings(), TargetDBType);
  TurnMappings();
}

bool TMoxExport2SQL::ValueExcluded(TFieldType type) const {
  // Binary values are always left out, and memos are left out unless IncludeMemo is set; a
  // left-out value is written as null.
  return (IsMemoType(type) && !IncludeMemo) || IsBinaryType(type);
}

bool TMoxExport2SQL::SetsAnyColumn() const {
  // True when some mapping is no key field and either names no dataset field or names a field
  // whose value is written.
  for (int i = 0; i < MappingCount(); ++i) {
    const std::string_view source = SourceName(i);
    const bool key = std::any_of(key_fields_.begin(), key_fields_.end(),
                                 [&](const std::string& k) { return SameText(k, source); });
    const TField* f = Dataset->FindField(std::string(source));
    if (!key && (!f || !ValueExcluded(f->DataType()))) return true;
  }
  return false;
}

bool TMoxExport2SQL::ScriptCommits() const {
  // SQLite and SQL Server scripts run in auto-commit mode, where a COMMIT is an error.
  return KindSupportsCommit(TargetDBType) && TargetDBType != ddSQLite && TargetDBType != ddMSSQL;
}

void TMoxExport2SQL::ExportToStream(TStream& stream) {
  // statements_ collects only what this run hands to a Parent.
  statements_.clear();
  if (MappingCount() == 0) CheckMappings();
  if (SQLStatementType != TStt::sttInsert && Dataset) {
    // Only statements that select rows by key need the keys: each must be a dataset field, and in
    // a script its value must be one the script writes.
    for (const std::string& k : key_fields_) {
      const TField* f = Dataset->FindField(k);
      if (!f) throw EMoxExportError("ExpErr-00031: Key field '" + k + "' is not a field of the record source.");
      // Its literal would be null, and "is null" would pick every row whose key is null.
      if (ValueExcluded(f->DataType()) && !UseParameterizedQueries)
        throw EMoxExportError("ExpErr-00032: Key field '" + k +
                              "' is a memo or binary field whose values the script leaves out.");
    }
  }
  // A blank name would leave the alias "t" in the place of the table, and the statements would
  // act on a table of that name.
  if (Trim(UnquoteIdentifier(UnquoteIdentifier(UnquoteIdentifier(TableName), TQuoteStyle::Backtick),
                             TQuoteStyle::Bracket))
          .empty())
    throw EMoxExportError("ExpErr-00034: The SQL script needs the name of its target table; '" + TableName +
                          "' names none.");
  // An UPDATE with nothing to set is refused; a MERGE in that case instead leaves out its update.
  if (SQLStatementType == TStt::sttUpdate && Dataset && !SetsAnyColumn())
    throw EMoxExportError("ExpErr-00035: Every column of the UPDATE is a key field or a memo or binary "
                          "field whose values the script leaves out: there is nothing to set.");
  // Table quoting uses the BDE base only for the ddSQL kind.
  const TDBInfoBaseType table_base =
      TargetDBType == ddSQL ? TDBInfoBaseType::dbtBDE : TDBInfoBaseType::dbtUnknown;
  qt_ = QuoteTableName(TableName, false, TargetDBType, table_base);
  dialect_ = &SqlDialectOf(TargetDBType);
  // Emptying the column cache and resetting its resolution makes the run's first PrepareColumns
  // rebuild it from these mappings and this table name.
  columns_.clear();
  columns_resolution_ = 0;
  TMoxExport::ExportToStream(stream);
}

void TMoxExport2SQL::PrepareAppend(TStream& stream) {
  // In append mode the script continues after what the stream already holds.
  if (ExportMode == TExportMode::emAppend) stream.Seek(0, TSeekOrigin::soEnd);
}

void TMoxExport2SQL::PrepareColumns() {
  const unsigned resolution = MappingsResolution();
  // The cache is rebuilt only when the mappings' resolution or count has changed since the last
  // build.
  if (resolution == columns_resolution_ && columns_.size() == static_cast<std::size_t>(MappingCount())) return;
  columns_resolution_ = resolution;
  // Column quoting follows the parent writer's base type when there is a parent.
  const TDBInfoBaseType base = Parent ? ParentBaseType
                               : TargetDBType == ddSQL ? TDBInfoBaseType::dbtBDE
                                                       : TDBInfoBaseType::dbtUnknown;
  // The table name's text from its last dot on, such as ".db" for "orders.db", is passed to
  // QuoteColumnName; a name without a dot gives an empty text.
  const std::size_t dot = TableName.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : TableName.substr(dot);
  columns_.assign(static_cast<std::size_t>(MappingCount()), {});
  insert_head_ = "INTO " + qt_ + "(";
  for (int i = 0; i < MappingCount(); ++i) {
    Column& c = columns_[static_cast<std::size_t>(i)];
    const std::string_view d = DestName(i);
    // For ddSQL a double-quoted destination name is qualified with the quoted table. c.alias, the
    // name a MERGE source row uses, is kept as given when it is already double-quoted.
    c.name = TargetDBType == ddSQL && IsDoubleQuoted(d) ? qt_ + "." + std::string(d)
                                                        : QuoteColumnName(d, qt_, ext, base, TargetDBType);
    c.alias = IsDoubleQuoted(d) ? std::string(d) : QuoteIdentifier(d);
    // A column is a key when SameText matches its source name to a key field; an UPDATE never sets
    // keys or left-out values.
    c.key = std::any_of(key_fields_.begin(), key_fields_.end(),
                        [&](const std::string& k) { return SameText(k, SourceName(i)); });
    c.excluded = ValueExcluded(MappingField(i).DataType());
    if (i > 0) insert_head_ += ", ";
    insert_head_ += c.name;
  }
  // insert_head_ becomes "INTO <table>(a, b, c)", shared by both INSERT forms.
  insert_head_ += ")";
}

TMergeForm TMoxExport2SQL::MergeForm() const {
  // A kind with its own MERGE always gets one; otherwise the dialect chooses how the merge is
  // emulated.
  if (KindSupportsMerge(TargetDBType)) return TMergeForm::Merge;
  const TMergeForm form = SqlDialectOf(TargetDBType).merge;
  // The database writer runs the INSERT only when the UPDATE found no row; MariaDB reports no
  // row for an UPDATE that changed nothing, so it keeps the form that looks for the key itself.
  if (Parent) return form == TMergeForm::InsertIfAbsent ? form : TMergeForm::CommentedInsert;
  return form;
}

void TMoxExport2SQL::WriteHeader() {
  // Notes for the reader go only into scripts, and only for merges.
  if (SQLStatementType == TStt::sttMerge && !Parent) {
    const TMergeForm form = MergeForm();
    if (form == TMergeForm::CommentedInsert)
      WriteText("/* " + std::string(KindDisplayName(TargetDBType).empty() ? "This database"
                                                                          : KindDisplayName(TargetDBType)) +
                " has no statement that inserts a row only where its key is missing: each row is "
                "written as an UPDATE, followed by its INSERT inside a comment. */" + LT());
    else if (form == TMergeForm::MergeOnValues && TargetDBType == ddPGSQL)
      WriteText("/* The MERGE statements need PostgreSQL 15 or later. */" + LT());
  }
  // The CREATE TABLE goes out only when IncludeDDL is set and rows are inserted or merged; each
  // destination is paired with its source as "dest=source".
  if (!IncludeDDL || (SQLStatementType != TStt::sttInsert && SQLStatementType != TStt::sttMerge)) return;
  std::vector<std::string> list;
  for (int i = 0; i < MappingCount(); ++i) list.push_back(std::string(DestName(i)) + "=" + std::string(SourceName(i)));
  const TDBInfoBaseType table_base =
      TargetDBType == ddSQL ? TDBInfoBaseType::dbtBDE : TDBInfoBaseType::dbtUnknown;
  // The DDL is built as a statement of its own and is never commented, so a parent writer receives
  // it the same way as the rows.
  stmt_.Clear();
  commented_ = false;
  Put(GetCreateTableSQL(TargetDBType, Dataset, nullptr, qt_, &list, table_base));
  EndStatement();
  // ddIB and ddFB get a COMMIT after the DDL, which CommitLine leaves out under a Parent.
  if (TargetDBType == ddIB || TargetDBType == ddFB) CommitLine();
}

void TMoxExport2SQL::CommitLine() {
  // A parent writer gets no COMMIT lines; in a script the COMMIT carries the same separator as the
  // statements.
  if (Parent) return;
  WriteText("COMMIT" + separator_ + LT());
}

void TMoxExport2SQL::WriteFooter() {
  if (Parent || !ScriptCommits()) return;
  // A final COMMIT unless the last record already wrote one: with CommitInterval 100, 250 rows end
  // with a COMMIT here, while 200 rows and 0 rows do not; an interval of 0 or less commits only
  // here.
  if (CommitInterval <= 0 || RowsExported() % CommitInterval != 0) CommitLine();
}

void TMoxExport2SQL::WriteRecord() {
  // Column data for this record comes from the cache, which is rebuilt here when the mappings have
  // changed.
  PrepareColumns();
  if (SQLStatementType == TStt::sttMerge && !KindSupportsMerge(TargetDBType)) {
    // The record step of the framework counts each statement it writes: this record counts once.
    const int rows = RowsExported();
    const TMergeForm form = MergeForm();
    // any_set is false when every column is a key or left out, and then no UPDATE is written.
    const bool any_set = std::any_of(columns_.begin(), columns_.end(),
                                     [](const Column& c) { return !c.key && !c.excluded; });
    if (form == TMergeForm::MergeOnValues) {
      WriteStatement(TStt::sttMerge);
    } else {
      // The update, then the insert of a row whose key is not there yet: as a statement that
      // looks for the key itself where the kind has one, else (in a script) as a comment.
      if (any_set) WriteStatement(TStt::sttUpdate);
      // Under a Parent with nothing to update, the INSERT also tests for the key itself, since no
      // UPDATE precedes it.
      insert_if_absent_ = form == TMergeForm::InsertIfAbsent || (Parent && !any_set);
      // Only scripts carry the commented INSERT; a parent receives the plain one.
      commented_ = !Parent && form == TMergeForm::CommentedInsert;
      try {
        WriteStatement(TStt::sttInsert);
      } catch (...) {
        // Both flags are cleared on every way out, so the next statement is written plainly.
        commented_ = insert_if_absent_ = false;
        throw;
      }
      commented_ = insert_if_absent_ = false;
    }
    // Sets the count to one more than before, whether one or two statements were written.
    SetRowsExported(rows + 1);
  } else {
    WriteStatement(SQLStatementType);
  }
  // A script gets a COMMIT after every CommitInterval-th record, when the kind commits at all.
  if (!Parent && CommitInterval > 0 && RowsExported() % CommitInterval == 0 && ScriptCommits()) CommitLine();
}

void TMoxExport2SQL::WriteCells(CellRole role) {
  // role_ tells WriteCell what to write of each mapping while the framework's record step runs;
  // first_cell_ lets the first written cell go without a separator.
  role_ = role;
  first_cell_ = true;
  TMoxExport::WriteRecord();
}

void TMoxExport2SQL::WriteStatement(TSQLStatementType type) {
  stmt_.Clear();
  const std::string& lt = LT();
  const TSqlDialect& dialect = SqlDialectOf(TargetDBType);
  const std::string alias = dialect.alias_with_as ? " AS t" : " t";
  const bool any_set = std::any_of(columns_.begin(), columns_.end(),
                                   [](const Column& c) { return !c.key && !c.excluded; });
  switch (type) {
    case TStt::sttInsert:
      if (insert_if_absent_) {
        // Gives "INSERT INTO <table>(a, b)", then "SELECT 1, 2" with the dialect's one-row FROM,
        // then "WHERE NOT EXISTS (SELECT 1 FROM <table> t WHERE t.id = 5)".
        Put("INSERT " + insert_head_ + lt + "SELECT ");
        WriteCells(CellRole::Values);
        Put(std::string(dialect.one_row_from) + lt + "WHERE NOT EXISTS (SELECT 1 FROM " + qt_ + alias + " WHERE ");
        AppendKeyCondition();
        Put(")");
        break;
      }
      // Plain form: "INSERT INTO <table>(a, b) VALUES (1, 2)".
      Put("INSERT ");
      Put(insert_head_);
      Put(" VALUES (");
      WriteCells(CellRole::Values);
      Put(")");
      break;
    case TStt::sttUpdate:
      // SQLite takes a table alias only after AS; SQL Server only in a FROM clause.
      if (TargetDBType == ddMSSQL) Put("UPDATE t" + lt + "SET" + lt);
      else Put("UPDATE " + qt_ + alias + lt + "SET" + lt);
      // Each set column goes on its own line as "  name = value".
      WriteCells(CellRole::SetList);
      if (TargetDBType == ddMSSQL) Put(lt + "FROM " + qt_ + " t");
      Put(lt + "WHERE ");
      AppendKeyCondition();
      break;
    case TStt::sttDelete:
      // MariaDB and SQL Server take an alias only in the form that names the rows to delete.
      if (TargetDBType == ddMSSQL || TargetDBType == ddMYSQL) Put("DELETE t FROM " + qt_ + " t WHERE ");
      else Put("DELETE FROM " + qt_ + alias + " WHERE ");
      // WriteCell writes nothing in this role; only the key condition follows.
      WriteCells(CellRole::None);
      AppendKeyCondition();
      break;
    case TStt::sttMerge:
      // This form is taken when the kind has no MERGE of its own and the dialect writes the values
      // in the actions; otherwise the row is a SELECT of aliased values joined to the table by
      // key.
      if (MergeForm() == TMergeForm::MergeOnValues) {
        // The values stand in the actions, where the server reads each as the column's type; the
        // source is a single row of nothing.
        Put("MERGE INTO " + qt_ + " t" + lt + "USING " + std::string(dialect.merge_source) + " q" + lt + "ON (");
        AppendKeyCondition();
        Put(")" + lt);
        // WHEN MATCHED is written only when some column can be set; WHEN NOT MATCHED always
        // inserts every column.
        if (any_set) {
          Put("WHEN MATCHED THEN" + lt + "UPDATE SET" + lt);
          WriteCells(CellRole::SetList);
          Put(lt);
        }
        Put("WHEN NOT MATCHED THEN" + lt + "INSERT (" + lt);
        AppendNameGroups(false);
        Put(")" + lt + "VALUES (");
        WriteCells(CellRole::Values);
        Put(")");
        break;
      }
      // The source row q names each value by its column's alias, one "    value as alias" per
      // line.
      Put("MERGE INTO " + qt_ + " t" + lt + "USING (" + lt + "  SELECT" + lt);
      WriteCells(CellRole::MergeSelect);
      // A select without a table: Oracle reads from dual, DB2 from its dummy table, SQL
      // Server and Teradata need no FROM at all.
      Put(lt);
      if (!dialect.one_row_from.empty()) Put(" " + std::string(dialect.one_row_from) + lt);
      Put(") q" + lt + "ON (");
      // Keys join as t.name = q.alias.
      AppendJoinCondition();
      Put(")" + lt + "WHEN NOT MATCHED THEN" + lt + "INSERT (" + lt);
      AppendNameGroups(false);
      Put(")" + lt + "VALUES (" + lt);
      AppendNameGroups(true);
      Put(")" + lt);
      if (any_set) {
        Put("WHEN MATCHED THEN" + lt + "UPDATE SET" + lt);
        // The update sets t.name = q.alias for each column that is no key and not left out, one
        // per line, with commas between.
        std::vector<const Column*> set;
        for (const Column& c : columns_)
          if (!c.key && !c.excluded) set.push_back(&c);
        for (std::size_t i = 0; i < set.size(); ++i)
          Put("  t." + set[i]->name + " = q." + set[i]->alias + (i + 1 < set.size() ? "," : "") + lt);
      }
      break;
  }
  EndStatement();
}

void TMoxExport2SQL::AppendNameGroups(bool prefixed) {
  // Lists column names, or q.alias when prefixed, five to a line with two leading spaces: seven
  // names give "  a, b, c, d, e, " and "  f, g", each followed by the line terminator; no columns
  // give nothing.
  const std::size_t n = columns_.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 5 == 0) Put("  ");
    Put(prefixed ? "q." + columns_[i].alias : columns_[i].name);
    if (i + 1 < n) Put(", ");
    if (i % 5 == 4) Put(LT());
  }
  if (n % 5 != 0) Put(LT());
}

void TMoxExport2SQL::AppendKeyCondition() {
  // With no key fields, or for a key that is no mapping's source, the condition holds marker text
  // in place of a key column.
  if (key_fields_.empty()) {
    Put("t.<no key field> = ?");
    return;
  }
  for (std::size_t k = 0; k < key_fields_.size(); ++k) {
    if (k > 0) Put(" AND ");
    const std::string& key = key_fields_[k];
    int index = -1;
    for (int i = 0; i < MappingCount() && index < 0; ++i)
      if (SameText(SourceName(i), key)) index = i;
    if (index < 0) {
      Put("t.<wrong key field> = ?");
      continue;
    }
    const Column& c = columns_[static_cast<std::size_t>(index)];
    // The value is read from the dataset field named by the key, not through the mapping.
    const TField& field = Dataset->FieldByName(key);
    // In a script a null key is matched with "is null"; with parameters the key stays a parameter.
    if (!UseParameterizedQueries && field.IsNull()) {
      Put("t." + c.name + " is null");
      continue;
    }
    Put("t." + c.name + " = ");
    // The field's cell text is given to AppendValue, so that no cell rule is needed there.
    const std::string text = GetCellText(field);
    AppendValue(field, &text);
  }
}

void TMoxExport2SQL::AppendJoinCondition() {
  // Uses the same key lookup as AppendKeyCondition, but joins the table to the source row q
  // instead of holding values.
  if (key_fields_.empty()) {
    Put("t.<no key field> = q.<no key field>");
    return;
  }
  for (std::size_t k = 0; k < key_fields_.size(); ++k) {
    if (k > 0) Put(" AND ");
    int index = -1;
    for (int i = 0; i < MappingCount() && index < 0; ++i)
      if (SameText(SourceName(i), key_fields_[k])) index = i;
    if (index < 0) Put("t.<wrong key field> = q.<wrong key field>");
    else Put("t." + columns_[static_cast<std::size_t>(index)].name + " = q." +
             columns_[static_cast<std::size_t>(index)].alias);
  }
}

void TMoxExport2SQL::WriteValueSeparator() {
  // A separator goes before every written cell but the first: ", " between values, a comma and a
  // line break in the SET and SELECT lists, and nothing in the None role.
  if (first_cell_) {
    first_cell_ = false;
    return;
  }
  if (role_ == CellRole::Values) Put(", ");
  else if (role_ != CellRole::None) Put("," + LT());
}

void TMoxExport2SQL::WriteCell(const TColumn*, int index) {
  // at() throws for an index that has no cached column.
  const Column& c = columns_.at(static_cast<std::size_t>(index));
  switch (role_) {
    case CellRole::None:
      return;
    case CellRole::SetList:
      // Keys select the row; left-out memos keep what the row holds.
      if (c.key || c.excluded) return;
      WriteValueSeparator();
      Put("  ");
      Put(c.name);
      Put(" = ");
      AppendCell(index);
      return;
    case CellRole::Values:
      WriteValueSeparator();
      AppendCell(index);
      return;
    case CellRole::MergeSelect:
      WriteValueSeparator();
      Put("    ");
      AppendCell(index);
      Put(" as " + c.alias);
      return;
  }
}

void TMoxExport2SQL::AppendCell(int index) {
  // A mapping shown in a grid column takes the text in CellParams(); the others make their text by
  // the mapping's cell rule, and only when AppendValue needs it.
  const TField& field = MappingField(index);
  // A grid's cell hook may have changed the text it was given.
  if (MappingColumn(index)) AppendValue(field, &CellParams().Text);
  else AppendValue(field, nullptr, &CellTextOf(index));
}

void TMoxExport2SQL::AppendValue(const TField& field, const std::string* given, const TCellText* rule) {
  // A parameter records the field's name and opens a new empty piece, so the text that follows
  // lands after the slot that Compose fills.
  if (UseParameterizedQueries) {
    stmt_.Params.push_back(field.FieldName());
    stmt_.Pieces.emplace_back();
    return;
  }
  const TFieldType type = field.DataType();
  // Left-out memo and binary values are written as null.
  if (ValueExcluded(type)) {
    Put("null");
    return;
  }
  // Without a display hook, dates and doubles (but not currency or single values) are written from
  // the value, not from its text.
  const bool hooked = static_cast<bool>(field.OnGetText);
  const bool from_value = !hooked && (IsDateTimeType(type) || (IsRealType(type) && type != TFieldType::ftCurrency &&
                                                               type != TFieldType::ftSingle));
  // The text is made once, when first needed; a value's own text without a hook cannot
  // hold a NUL, so values written from themselves need none.
  const std::string* made = given;
  // Builds the text from the rule into cell_ on first use, so a call without given text must pass
  // a rule.
  auto text_of = [&]() -> const std::string& {
    if (!made) {
      cell_.clear();
      rule->Append(cell_, hook_text_);
      made = &cell_;
    }
    return *made;
  };
  if (from_value) {
    // The value is read once, for its null and what is written of it.
    const TVariant& value = field.Value();
    if (value.IsNull()) {
      Put("null");
      return;
    }
    // A value whose kind is float or date-time is used as it is; any other kind is read again
    // through AsDateTime.
    const bool real = value.kind() == TVariant::Kind::Float || value.kind() == TVariant::Kind::DateTime;
    if (IsDateTimeType(type)) {
      AppendDate(type, real ? value.real() : field.AsDateTime());
      return;
    }
    // A double is written from its value, as the shortest text that reads back as the same
    // double (or an exact form where the kind's parser would round it wrongly); currency keeps
    // its four decimals and a single its own digits.
    if (value.kind() == TVariant::Kind::Float && AppendDoubleLiteral(stmt_.Pieces.back(), value.real(), dialect_->literals))
      return;
  } else {
    // A null value has no text of its own: a text made here without a hook, and not the shown
    // text of a blob, shows a value without reading it again.
    const bool null = given || hooked || rule->Display() || text_of().empty() ? field.IsNull() : false;
    if (null) {
      Put("null");
      return;
    }
  }
  // A double that AppendDoubleLiteral declined, and every other value, goes on as its text.
  const std::string& text = text_of();
  // A NUL anywhere stops the run with an error naming the field and the 1-based record number.
  if (text.find('\0') != std::string::npos)
    throw EMoxExportError("ExpErr-00033: The value of field '" + field.FieldName() + "' in record " +
                          std::to_string(RowsExported() + 1) +
                          " holds a NUL character, which an SQL script cannot carry.");
  std::string& out = stmt_.Pieces.back();
  // On most kinds a boolean keeps only the first UTF-8 character of its text, as a text literal,
  // so "True" becomes 'T'; ddMYSQL, ddINFORMIX and ddDB2 get 1 for t or T and 0 for any other
  // text.
  if (type == TFieldType::ftBoolean) {
    if (TargetDBType == ddDBASE) {
      // Written from the value, not the text, so a display hook cannot put SQL here.
      out += field.AsBoolean() ? "True" : "False";
      return;
    }
    if (!text.empty()) {
      std::size_t pos = 0;
      codepage::DecodeUtf8(text, pos);
      const std::string_view first(text.data(), pos);
      if (TargetDBType == ddMYSQL || TargetDBType == ddINFORMIX || TargetDBType == ddDB2) {
        out += (first == "t" || first == "T") ? "1" : "0";
        return;
      }
      AppendTextLiteral(out, first, dialect_->literals);
      return;
    }
  }
  // A date with a display hook reaches this step and is still written from AsDateTime, not from
  // the hooked text.
  if (IsDateTimeType(type)) {
    AppendDate(type, field.AsDateTime());
    return;
  }
  // A hooked double is likewise written from its value when that value is a float.
  if (IsRealType(type) && type != TFieldType::ftCurrency && type != TFieldType::ftSingle) {
    const TVariant& value = field.Value();
    if (value.kind() == TVariant::Kind::Float &&
        AppendDoubleLiteral(out, value.real(), dialect_->literals))
      return;
  }
  // Number texts go unquoted, such as 12.50; a numeric text like "1,234" fails IsNumberText and is
  // written as text.
  if (IsNumericType(type) && IsNumberText(text)) {
    out += text;
    return;
  }
  AppendTextLiteral(out, text, dialect_->literals);
}

void TMoxExport2SQL::AppendDate(TFieldType type, TDateTime v) {
  // Milliseconds are dropped: has_time looks only at hours, minutes and seconds.
  int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
  DecodeDate(v, y, m, d);
  DecodeTime(v, h, n, s, ms);
  const bool date_only = type == TFieldType::ftDate;
  const bool time_only = type == TFieldType::ftTime;
  const bool has_time = h != 0 || n != 0 || s != 0;
  std::string& out = stmt_.Pieces.back();
  auto ymd = [&](char sep) {
    Year(out, y);
    out += sep;
    Two(out, m);
    out += sep;
    Two(out, d);
  };
  auto hns = [&](char sep) {
    Two(out, h);
    out += sep;
    Two(out, n);
    out += sep;
    Two(out, s);
  };
  switch (TargetDBType) {
    // ddACCESS: #YYYY-MM-DD#, with " HH.NN.SS" added when there is a time.
    case ddACCESS:
      out += '#';
      ymd('-');
      if (has_time) { out += ' '; hns('.'); }
      out += '#';
      return;
    // ddORA: to_date with a day-first text and a matching format; the time and its format appear
    // only when there is a time.
    case ddORA:
      out += "to_date('";
      Two(out, d);
      out += '/';
      Two(out, m);
      out += '/';
      Year(out, y);
      if (has_time) { out += ' '; hns(':'); }
      out += has_time ? "', 'DD/MM/RRRR HH24:MI:SS')" : "', 'DD/MM/RRRR')";
      return;
    // ddMSSQL: 'YYYYMMDD HH:NN:SS', always with the time.
    case ddMSSQL:
      out += '\'';
      Year(out, y);
      Two(out, m);
      Two(out, d);
      out += ' ';
      hns(':');
      out += '\'';
      return;
    // ddSQL: 'MM/DD/YYYY HH:NN:SS', leaving out the time of a date field and the date of a time
    // field.
    case ddSQL:
      out += '\'';
      if (!time_only) {
        Two(out, m);
        out += '/';
        Two(out, d);
        out += '/';
        Year(out, y);
      }
      if (!date_only) {
        if (!time_only) out += ' ';
        hns(':');
      }
      out += '\'';
      return;
    default:
      // A time of day is written alone: the date of a time-only value is no value.
      out += '\'';
      if (time_only) {
        hns(':');
      } else {
        ymd('-');
        // SQLite keeps the text as it is given: a time stamp keeps its time, also at midnight.
        const bool keep_time = TargetDBType == ddSQLite && !date_only;
        // A time is added when there is one or when a ddSQLite stamp needs it, but never to date
        // fields on ddIB and ddFB; date fields on other kinds keep a non-zero time.
        if ((has_time || keep_time) && (!date_only || (TargetDBType != ddIB && TargetDBType != ddFB))) {
          out += ' ';
          hns(':');
        }
      }
      out += '\'';
      return;
  }
}

void TMoxExport2SQL::EndStatement() {
  // Under a Parent each statement is copied to statements_ with its pieces and parameter names,
  // and nothing is written to the stream.
  if (Parent) {
    statements_.push_back(stmt_);
    stmt_.Clear();
    return;
  }
  // Without parameters the first piece is the whole statement; otherwise the composed text is kept
  // in text_ so that body stays valid.
  const std::string& body = stmt_.Params.empty() ? stmt_.Pieces.front() : (text_ = stmt_.Compose(ParamMarker));
  if (commented_) {
    // Only a hint for the reader: nothing in it may end the comment early.
    WriteText("/*" + NeutralizeCommentText(body + separator_) + "*/" + LT());
    return;
  }
  // Statement, separator and line terminator are written in that order.
  WriteText(body);
  WriteText(separator_);
  WriteLineTerminator();
}

void TMoxExport2SQL::DescribeProperties(TPropertyList& list) {
  TMoxExport::DescribeProperties(list);
  // Each entry reads and writes a member through captured references, so the list is valid only
  // while this exporter lives.
  auto boolean = [&list](std::string name, bool& field, bool def) {
    list.push_back({std::move(name), TPropKind::Boolean, [&field] { return TPropValue(field); },
                    [&field](const TPropValue& v) { field = std::get<bool>(v); }, TPropValue(def)});
  };
  list.push_back({"Separator", TPropKind::String, [this] { return TPropValue(separator_); },
                  [this](const TPropValue& v) { SetSeparator(std::get<std::string>(v)); },
                  TPropValue(std::string(";"))});
  list.push_back({"TableName", TPropKind::String, [this] { return TPropValue(TableName); },
                  [this](const TPropValue& v) { TableName = std::get<std::string>(v); },
                  TPropValue(std::string("MYTABLE"))});
  list.push_back({"TargetDBType", TPropKind::Enum,
                  [this] { return TPropValue(std::string(DBDrvValueName(TargetDBType))); },
                  [this](const TPropValue& v) {
                    const std::string& name = std::get<std::string>(v);
                    // The name must equal one of the kDBDrvCount value names exactly; any other
                    // name throws.
                    for (int i = 0; i < kDBDrvCount; ++i)
                      if (DBDrvValueName(static_cast<TDBDrv>(i)) == name) {
                        TargetDBType = static_cast<TDBDrv>(i);
                        return;
                      }
                    throw EMoxExportError("Invalid property value '" + name + "' for TargetDBType");
                  },
                  TPropValue(std::string(DBDrvValueName(ddNoMatter)))});
  boolean("IncludeDDL", IncludeDDL, false);
  // The stored 64-bit value is narrowed to int.
  list.push_back({"CommitInterval", TPropKind::Integer, [this] { return TPropValue(std::int64_t{CommitInterval}); },
                  [this](const TPropValue& v) { CommitInterval = static_cast<int>(std::get<std::int64_t>(v)); },
                  TPropValue(std::int64_t{100})});
  boolean("UseParameterizedQueries", UseParameterizedQueries, false);
  list.push_back({"SQLStatementType", TPropKind::Enum,
                  [this] { return TPropValue(std::string(EnumName(SQLStatementType))); },
                  [this](const TPropValue& v) {
                    // An unknown name throws.
                    if (!EnumFromName(std::get<std::string>(v), SQLStatementType))
                      throw EMoxExportError("Invalid property value for SQLStatementType");
                  },
                  TPropValue(std::string(EnumName(TStt::sttInsert)))});
  // The list is taken as it is, without the trimming that SetKeyFieldsCommaSeparated does.
  list.push_back({"KeyFields", TPropKind::StringList, [this] { return TPropValue(key_fields_); },
                  [this](const TPropValue& v) { key_fields_ = std::get<TStringList>(v); }, {}});
}

// Returns a fresh exporter with default settings; nothing is copied from this one.
std::unique_ptr<TMoxExport> TMoxExport2SQL::NewOfFamily() const { return std::make_unique<TMoxExport2SQL>(); }
