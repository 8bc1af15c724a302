/*
 * Tests of TMoxExport2XLS that compare the written sheet byte for byte with records built by hand.
 * Helpers encode each record as id, length and data. WorkbookStream follows the compound file's
 * sector chains to pull out the Workbook stream, and Sheet cuts it at the offset stored in the
 * sheet entry. Further tests check the 256-column, last-row and text-length limits, which must
 * fail and leave no file. Independent readers (an xlrd script, and LibreOffice through CSV) must
 * find the source values. Forked runs killed at swept times must leave either the old target or
 * the complete new one.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <bit>
#include <cmath>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "ExportXLS.h"
#include "KillChild.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// BIFF8 records built by hand from the format's layouts.
std::string Rec(std::uint16_t id, const std::string& data) {
  // Each record is a little-endian 16-bit id, a 16-bit data length, then the data.
  std::string r;
  r += static_cast<char>(id & 0xFF);
  r += static_cast<char>(id >> 8);
  r += static_cast<char>(data.size() & 0xFF);
  r += static_cast<char>(data.size() >> 8);
  return r + data;
}
// Little-endian, low byte first; U32 writes its low half first.
std::string U16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string U32(std::uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }
// The sheet's beginning of file (BIFF8, a worksheet) and its extent: `rows` rows, `cols` columns.
std::string Bof(unsigned rows, unsigned cols) {
  // The second record gives the extent: first row 0, then rows as one past the last row, first
  // column 0, then cols as one past the last column.
  return Rec(0x0809, U16(0x0600) + U16(0x10) + U16(0x0DBB) + U16(0x07CC) + U32(0) + U32(6)) +
         Rec(0x0200, U32(0) + U32(rows) + U16(0) + U16(cols) + U16(0));
}
std::string Eof() { return Rec(0x000A, ""); }
// Row, column and cell-format index, the start of every cell record here.
std::string Cell(unsigned row, unsigned col, unsigned xf) { return U16(row) + U16(col) + U16(xf); }
// A text of Latin-1 bytes, one per character (the compressed form).
std::string Label(unsigned row, unsigned col, const std::string& latin1) {
  // Length in characters, then flag 0 for one byte per character, then the bytes.
  return Rec(0x0204, Cell(row, col, 0) + U16(static_cast<unsigned>(latin1.size())) + '\0' + latin1);
}
// A text with characters beyond Latin-1: two bytes each.
std::string WideLabel(unsigned row, unsigned col, const std::u16string& text) {
  std::string bytes;
  for (char16_t u : text) bytes += U16(u);
  // Flag 1 means each UTF-16 unit is written as two little-endian bytes. A character past U+FFFF
  // is two units and counts two in the length.
  return Rec(0x0204, Cell(row, col, 0) + U16(static_cast<unsigned>(text.size())) + '\1' + bytes);
}
// rk is passed already encoded. An integer n encodes as n*4+2, so 5 gives 22.
std::string RK(unsigned row, unsigned col, std::uint32_t rk) { return Rec(0x027E, Cell(row, col, 0) + U32(rk)); }
std::string Number(unsigned row, unsigned col, double v) {
  // The double's bits, low 32 bits first.
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return Rec(0x0203, Cell(row, col, 0) + U32(static_cast<std::uint32_t>(bits)) + U32(static_cast<std::uint32_t>(bits >> 32)));
}
// A blank cell uses format 0x17, where text and number cells here use 0.
std::string Blank(unsigned row, unsigned col) { return Rec(0x0201, Cell(row, col, 0x17)); }

std::uint32_t Get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  // Assembles four bytes little-endian. s.at throws if the read runs past the end.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + static_cast<std::size_t>(i)));
  return v;
}

// The "Workbook" stream of a compound file, read by the container's rules: the sector chains
// of the allocation table, or of the mini stream for a short stream.
std::string WorkbookStream(const std::string& file) {
  EXPECT_EQ(file.substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  // Sector n starts at 512 + n*512, after the 512-byte header.
  const auto sector = [&](std::uint32_t n) { return file.substr(512 + std::size_t{n} * 512, 512); };
  std::vector<std::uint32_t> fat_sectors;
  // Header offset 44 gives the count of allocation-table sectors. Up to 109 of them are listed
  // from offset 76, and the rest come from a chain starting at offset 68, whose sectors hold 127
  // entries and a link to the next in their last 4 bytes.
  for (std::uint32_t i = 0; i < Get32(file, 44) && i < 109; ++i) fat_sectors.push_back(Get32(file, 76 + 4 * i));
  for (std::uint32_t d = Get32(file, 68); d != 0xFFFFFFFE && fat_sectors.size() < Get32(file, 44);) {
    const std::string s = sector(d);
    for (int i = 0; i < 127 && fat_sectors.size() < Get32(file, 44); ++i) fat_sectors.push_back(Get32(s, 4 * static_cast<std::size_t>(i)));
    d = Get32(s, 508);
  }
  std::string fat;
  for (std::uint32_t f : fat_sectors) fat += sector(f);
  // Follows the allocation table from start until the end mark 0xFFFFFFFE, joining whole sectors.
  const auto chain = [&](std::uint32_t start) {
    std::string out;
    for (std::uint32_t n = start; n != 0xFFFFFFFE; n = Get32(fat, 4 * std::size_t{n})) out += sector(n);
    return out;
  };
  // Directory entries are 128 bytes: the name length in bytes, including the terminator, at 64,
  // the start sector at 116 and the size at 120. Every second byte of the UTF-16 name is enough to
  // match the ASCII name Workbook.
  const std::string dir = chain(Get32(file, 48));
  for (std::size_t e = 0; e + 128 <= dir.size(); e += 128) {
    std::string name;
    for (std::size_t i = 0; i + 2 < Get32(dir, e + 64) % 65536; i += 2) name += dir[e + i];
    if (name != "Workbook") continue;
    const std::uint32_t start = Get32(dir, e + 116), size = Get32(dir, e + 120);
    // Streams at or above the cutoff at header offset 56 live in regular sectors. Smaller ones
    // live in 64-byte mini sectors of the mini stream, which starts at the first directory entry's
    // start sector, with the mini table chained from offset 60.
    if (size >= Get32(file, 56)) return chain(start).substr(0, size);
    const std::string mini_fat = chain(Get32(file, 60)), mini = chain(Get32(dir, 116));
    std::string out;
    for (std::uint32_t n = start; n != 0xFFFFFFFE; n = Get32(mini_fat, 4 * std::size_t{n})) out += mini.substr(64 * std::size_t{n}, 64);
    return out.substr(0, size);
  }
  ADD_FAILURE() << "no Workbook stream";
  return {};
}

// The sheet's records: the workbook stream from the sheet's beginning of file, which the
// globals' sheet entry points at.
std::string Sheet(const std::string& file) {
  const std::string book = WorkbookStream(file);
  // Searches for the sheet entry's id. The 32-bit value after its 4-byte header is the stream
  // offset of the sheet's beginning of file.
  const std::size_t at = book.find(std::string("\x85\x00", 2));
  if (at == std::string::npos) return {};
  return book.substr(Get32(book, at + 4));
}

// One field of type `type` holding `values`, one per record.
void OneField(TMemDataSet& ds, TFieldType type, const std::vector<TVariant>& values) {
  // String fields get size 254 and other types size 0.
  ds.FieldDefs.Add({"V", type, type == TFieldType::ftString ? 254 : 0});
  for (const TVariant& v : values) ds.AppendRow({v});
  ds.Open();
}

class XlsWriter : public WriterTest {};

}  // namespace

TEST_F(XlsWriter, TitleRowThenOneRecordPerRowInCompactNumberAndLabelRecords) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"ID", TFieldType::ftInteger, 0});
  ds.FieldDefs.Add({"NAME", TFieldType::ftString, 10});
  ds.AppendRow({TVariant::Integer(5), TVariant::String("ab  ")});
  ds.AppendRow({TVariant::Integer(6), TVariant::String("c")});
  ds.Open();
  TMoxExport2XLS w;
  w.Dataset = &ds;
  EXPECT_EQ(w.GetDescription(), "Excel");
  // 5 and 6 go out as compact numbers 5*4+2 = 22 and 6*4+2 = 26, and the text "ab  " loses its
  // trailing blanks. The extent is 3 rows (the title and two records) by 2 columns.
  const std::string expected = Bof(3, 2) + Label(0, 0, "ID") + Label(0, 1, "NAME") + RK(1, 0, 22) +
                               Label(1, 1, "ab") + RK(2, 0, 26) + Label(2, 1, "c") + Eof();
  EXPECT_EQ(Sheet(ExportedBytes(w)), expected);

  w.NeedTitle = false;  // the first record goes to row 0
  EXPECT_EQ(Sheet(ExportedBytes(w)), Bof(2, 2) + RK(0, 0, 22) + Label(0, 1, "ab") + RK(1, 0, 26) + Label(1, 1, "c") + Eof());
}

TEST_F(XlsWriter, EachValueGoesToTheRecordThatHoldsItExactly) {
  using enum TFieldType;
  // The compact form holds 30 bits: -1 encodes as -2 (0xFFFFFFFE), and -2^29 as -2^31+2
  // (0x80000002). 2^29 no longer fits and becomes a full double. 2^53+1 and INT64_MIN become text.
  // Currency 12345 comes out as 1.2345.
  const std::int64_t two29 = std::int64_t{1} << 29, two53 = std::int64_t{1} << 53;
  const struct {
    TFieldType type;
    TVariant value;
    std::string cell;  // the record of row 0, column 0
  } cases[] = {
      {ftInteger, TVariant::Integer(5), RK(0, 0, 22)},
      {ftSmallint, TVariant::Integer(-1), RK(0, 0, 0xFFFFFFFE)},
      {ftInteger, TVariant::Integer(two29 - 1), RK(0, 0, static_cast<std::uint32_t>((two29 - 1) * 4 + 2))},
      {ftInteger, TVariant::Integer(-two29), RK(0, 0, 0x80000002)},
      // Past the compact record's 30 bits: a full number, exact up to 2^53.
      {ftLargeint, TVariant::Integer(two29), Number(0, 0, static_cast<double>(two29))},
      {ftLargeint, TVariant::Integer(-two29 - 1), Number(0, 0, static_cast<double>(-two29 - 1))},
      {ftLargeint, TVariant::Integer(two53), Number(0, 0, 9007199254740992.0)},
      // A double would lose the last digit: the digits go out as text.
      {ftLargeint, TVariant::Integer(two53 + 1), Label(0, 0, "9007199254740993")},
      {ftLargeint, TVariant::Integer(INT64_MIN), Label(0, 0, "-9223372036854775808")},
      {ftWord, TVariant::Integer(65535), RK(0, 0, 65535 * 4 + 2)},
      {ftAutoInc, TVariant::Integer(7), RK(0, 0, 30)},
      {ftFloat, TVariant::Float(1.5), Number(0, 0, 1.5)},
      {ftFloat, TVariant::Float(-2.5e-300), Number(0, 0, -2.5e-300)},
      {ftCurrency, TVariant::Currency(12345), Number(0, 0, 1.2345)},
      {ftBCD, TVariant::Decimal("-12.50"), Number(0, 0, -12.5)},
      {ftInteger, TVariant(), Blank(0, 0)},
      {ftString, TVariant(), Blank(0, 0)},
      // Every other type is its cell text.
      {ftString, TVariant::String("Fran\xC3\xA7ois"), Label(0, 0, "Fran\xE7ois")},
      {ftString, TVariant::String("Fran\xC3\xA7ois \xE2\x82\xAC \xF0\x9D\x84\x9E"), WideLabel(0, 0, u"Fran\u00E7ois \u20AC \U0001D11E")},
      {ftBoolean, TVariant::Boolean(true), Label(0, 0, "True")},
      {ftDate, TVariant::DateTime(45366), Label(0, 0, "3/15/2024")},
      {ftFMTBcd, TVariant::Decimal("1.25"), Label(0, 0, "1.25")},
      {ftLongWord, TVariant::Integer(4000000000), Label(0, 0, "4000000000")},
      {ftMemo, TVariant::String("line\r\nnext"), Label(0, 0, "(MEMO)")},
      {ftBytes, TVariant::Bytes(std::string("\x01\x02", 2)), Label(0, 0, "(BYTES)")},
  };
  // Each case exports one field with one record and no title, so the sheet is a 1 by 1 extent, one
  // cell record and the end.
  for (const auto& c : cases) {
    TMemDataSet ds;
    OneField(ds, c.type, {c.value});
    TMoxExport2XLS w;
    w.Dataset = &ds;
    w.NeedTitle = false;
    EXPECT_EQ(Sheet(ExportedBytes(w)), Bof(1, 1) + c.cell + Eof())
        << FieldTypeName(c.type) << " " << static_cast<int>(c.value.kind());
  }
}

TEST_F(XlsWriter, SideBySideRecordsFillOneRowBeforeTheNextStarts) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"A", TFieldType::ftInteger, 0});
  ds.FieldDefs.Add({"B", TFieldType::ftInteger, 0});
  ds.FieldDefs.Add({"C", TFieldType::ftInteger, 0});
  for (int i = 1; i <= 3; ++i)
    ds.AppendRow({TVariant::Integer(i * 10 + 1), TVariant::Integer(i * 10 + 2), TVariant::Integer(i * 10 + 3)});
  ds.Open();
  TMoxExport2XLS w;
  w.Dataset = &ds;
  w.SetDestCols(2);
  // Two records per row, with three fields each, make 6 columns. Three records fill rows 1 and 2
  // under the title row 0.
  std::string expected = Bof(3, 6);
  for (unsigned c = 0; c < 6; ++c) expected += Label(0, c, std::string(1, static_cast<char>('A' + c % 3)));
  auto rk = [](int v) { return static_cast<std::uint32_t>(v * 4 + 2); };
  // Column c of row 1 holds field c%3+1 of record c/3+1: c=4 gives (1+1)*10+2 = 22.
  for (unsigned c = 0; c < 6; ++c) expected += RK(1, c, rk(static_cast<int>((c / 3 + 1) * 10 + c % 3 + 1)));
  // The third record sits alone on row 2, leaving columns 3 to 5 empty.
  for (unsigned c = 0; c < 3; ++c) expected += RK(2, c, rk(static_cast<int>(30 + c + 1)));
  expected += Eof();
  EXPECT_EQ(Sheet(ExportedBytes(w)), expected);
}

// The workbook's texts are Unicode, whatever the ANSI code page: the globals say so (code
// page 1200) and name the one sheet, whose records follow them.
TEST_F(XlsWriter, TextsKeepTheirCharactersWhateverTheAnsiCodePage) {
  codepage::SetAnsiCodePage(1251);
  TMemDataSet ds;
  OneField(ds, TFieldType::ftString, {TVariant::String("\xD0\x9F\xD1\x80\xD0\xB8 \xE4\xB8\xAD")});  // "Pri" in Cyrillic, a CJK sign
  TMoxExport2XLS w;
  w.Dataset = &ds;
  w.NeedTitle = false;
  const std::string book = WorkbookStream(ExportedBytes(w));
  // Hand-built globals: their own beginning of file, the code page 1200 record, a record naming
  // Arial, the cell formats, then the sheet entry and the end.
  std::string globals = Rec(0x0809, U16(0x0600) + U16(0x05) + U16(0x0DBB) + U16(0x07CC) + U32(0) + U32(6)) +
                        Rec(0x0042, U16(1200)) +
                        Rec(0x0031, U16(200) + U16(0) + U16(0x7FFF) + U16(400) + U16(0) + std::string(4, '\0') +
                                        std::string("\x05\x00", 2) + "Arial");
  for (unsigned xf = 0; xf <= 0x17; ++xf)  // the Normal style, then plain cell formats up to the blank cells'
    globals += Rec(0x00E0, U32(0) + U16(xf == 0 ? 0xFFF5 : 1) + U16(0x20) + std::string(10, '\0') + U16(0x20C0));
  // The sheet starts after the sheet entry, which is 4 header bytes plus 14 data bytes (4 offset
  // bytes, 2, 2, then the six letters of Sheet1), and after the 4-byte end record.
  const std::size_t sheet_at = globals.size() + 18 + 4;
  globals += Rec(0x0085, U32(static_cast<std::uint32_t>(sheet_at)) + U16(0) + std::string("\x06\x00", 2) + "Sheet1") + Eof();
  EXPECT_EQ(book, globals + Bof(1, 1) + WideLabel(0, 0, u"\u041F\u0440\u0438 \u4E2D") + Eof());
}

TEST_F(XlsWriter, FooterEventComesBeforeTheEndAndTheLineTerminatorIsNotStored) {
  TMemDataSet ds;
  OneField(ds, TFieldType::ftInteger, {TVariant::Integer(1)});
  TMoxExport2XLS w;
  w.Dataset = &ds;
  int footer_events = 0;
  w.OnBeforeWriteFooter = [&](TMoxExport& sender) {
    EXPECT_EQ(&sender, &w);
    ++footer_events;
  };
  const std::string bytes = ExportedBytes(w);
  // The footer event fires exactly once, with the exporter as sender, and the sheet still closes
  // with the end record.
  EXPECT_EQ(footer_events, 1);
  const std::string sheet = Sheet(bytes);
  EXPECT_EQ(sheet.substr(sheet.size() - 4), Eof());

  // A binary sheet has no line terminator, so the setting is not saved, and the loaded exporter
  // reports CR LF.
  w.SetLineTerminator("\n");
  TMemoryStream settings;
  w.SaveToStream(settings);
  EXPECT_EQ(settings.Data().find("LineTerminator"), std::string::npos);
  TMoxExport2XLS loaded;
  TMemoryStream in;
  in.Write(settings.Data());
  in.Seek(0, TSeekOrigin::soBeginning);
  loaded.LoadFromStream(in);
  EXPECT_EQ(loaded.LineTerminator(), "\r\n");
}

TEST_F(XlsWriter, WhatASheetCannotHoldFailsAndLeavesNoFile) {
  // 256 columns fit, 257 do not.
  {
    TMemDataSet ds;
    for (int i = 0; i < 257; ++i) ds.FieldDefs.Add({"F" + std::to_string(i), TFieldType::ftInteger, 0});
    std::vector<TVariant> row(257, TVariant::Integer(1));
    ds.AppendRow(row);
    ds.Open();
    TMoxExport2XLS w;
    w.Dataset = &ds;
    TStringList lines;
    for (int i = 0; i < 256; ++i) lines.push_back("F" + std::to_string(i) + "=F" + std::to_string(i));
    // Mapping 256 of the 257 fields fits a sheet.
    w.SetMappings(lines);
    w.ExportToFile(dir / "cols256.xls");
    lines.push_back("F256=F256");
    w.SetMappings(lines);
    try {
      // One more mapped column fails with ExpErr-00041, and the target is never created.
      w.ExportToFile(dir / "cols257.xls");
      ADD_FAILURE() << "257 columns were written";
    } catch (const EMoxExportError& e) {
      EXPECT_NE(std::string(e.what()).find("ExpErr-00041"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "cols257.xls"));
    TMoxExport2XLS two;
    two.Dataset = &ds;
    two.SetMappings({"F0=F0", "F1=F1"});
    // Two fields placed side by side 129 times make 258 columns, which also fails.
    two.SetDestCols(129);
    EXPECT_THROW(two.ExportToFile(dir / "destcols.xls"), EMoxExportError);
  }
  // A cell holds 32767 characters; of two bytes each, what the record's length carries.
  const std::string cyrillic = "\xD0\x96";
  std::string wide_fit, wide_over;
  for (std::size_t i = 0; i < TMoxExport2XLS::kMaxWideTextUnits; ++i) wide_fit += cyrillic;
  wide_over = wide_fit + cyrillic;
  // Each tuple holds a text that just fits, the same text one character longer, and the size of
  // the fitting text's record: 4 header bytes, 9 cell, length and flag bytes, then the characters.
  for (const auto& [fits, over, record] :
       {std::tuple{std::string(32767, 'x'), std::string(32768, 'y'), std::size_t{4 + 9 + 32767}},
        std::tuple{wide_fit, wide_over, std::size_t{4 + 9 + 2 * TMoxExport2XLS::kMaxWideTextUnits}}}) {
    TMemDataSet ds;
    OneField(ds, TFieldType::ftMemo, {TVariant::String(fits), TVariant::String(over)});
    TMoxExport2XLS w;
    w.Dataset = &ds;
    w.IncludeMemo = true;
    // MaxRows = 1 writes only the fitting text. The sheet then holds the extent, the title V as a
    // 14-byte record, the text record and the 4-byte end.
    w.MaxRows = 1;
    w.ExportToFile(dir / "text_fits.xls");
    EXPECT_EQ(Sheet(ReadFile(dir / "text_fits.xls")).size(), Bof(1, 1).size() + 4 + 9 + 1 + record + 4);
    std::filesystem::remove(dir / "text_fits.xls");
    // -1 lifts the row limit, so the over-long second text is reached. It fails with ExpErr-00043
    // and leaves no file.
    w.MaxRows = -1;
    try {
      w.ExportToFile(dir / "text_over.xls");
      ADD_FAILURE() << "a text too long was written";
    } catch (const EMoxExportError& e) {
      EXPECT_NE(std::string(e.what()).find("ExpErr-00043"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "text_over.xls"));
  }
}

TEST_F(XlsWriter, TheRowAfterTheLastOneASheetHoldsIsAnErrorNotRowZero) {
  TMemDataSet ds;
  std::vector<TVariant> values;
  for (int i = 0; i < 65536; ++i) values.push_back(TVariant::Integer(i));
  OneField(ds, TFieldType::ftInteger, values);
  TMoxExport2XLS w;
  w.Dataset = &ds;
  w.NeedTitle = false;
  // The last 18 bytes are row 65535's 14-byte compact number record, 65535*4+2, followed by the
  // end record.
  w.ExportToFile(dir / "full.xls");  // rows 0 to 65535
  const std::string full = ReadFile(dir / "full.xls");
  const std::string sheet = Sheet(full);
  EXPECT_EQ(sheet.substr(sheet.size() - 4 - 14), RK(65535, 0, 65535 * 4 + 2) + Eof());

  w.NeedTitle = true;  // the title row pushes the last record one row too far
  // Replace mode lets the run get past the existing file to the data. The title row puts the last
  // record on row 65536, which fails with ExpErr-00042 rather than wrapping to row 0.
  w.ExportMode = TExportMode::emReplaceInsert;
  try {
    w.ExportToFile(dir / "full.xls");
    ADD_FAILURE() << "row 65536 was written";
  } catch (const EMoxExportError& e) {
    EXPECT_NE(std::string(e.what()).find("ExpErr-00042"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFile(dir / "full.xls"), full);  // the old file stays as it was
}

namespace {

// Awkward values first, then plain records up to `records`.
void PeerSource(TMemDataSet& ds, int records) {
  using enum TFieldType;
  ds.FieldDefs.Add({"ID", ftInteger, 0});
  ds.FieldDefs.Add({"BIG", ftLargeint, 0});
  ds.FieldDefs.Add({"AMOUNT", ftFloat, 0});
  ds.FieldDefs.Add({"PRICE", ftCurrency, 0});
  ds.FieldDefs.Add({"NAME", ftString, 40});
  ds.FieldDefs.Add({"DAY", ftDate, 0});
  ds.FieldDefs.Add({"NOTE", ftMemo, 0});
  ds.FieldDefs.Add({"OK", ftBoolean, 0});
  const TVariant null;
  const std::int64_t two29 = std::int64_t{1} << 29, two53 = std::int64_t{1} << 53;
  // Edge rows: the int32 limits, 2^29 on both sides of the compact range, ±2^53, 2^53+1 and
  // INT64_MIN, the largest and a subnormal double, the largest currency, a 3000-character memo,
  // leading blanks, an empty memo and a row of nulls.
  const std::vector<std::vector<TVariant>> awkward = {
      {TVariant::Integer(0), TVariant::Integer(two29 - 1), TVariant::Float(0.1), TVariant::Currency(-1),
       TVariant::String("Fran\xC3\xA7ois \xE2\x82\xAC \xC3\x9F"), TVariant::DateTime(2), TVariant::String("a, \"b\""),
       TVariant::Boolean(false)},
      {TVariant::Integer(-2147483647 - 1), TVariant::Integer(two29), TVariant::Float(-1.5e-300),
       TVariant::Currency(9223372036854775807LL), TVariant::String("  lead"), TVariant::DateTime(-693593),
       TVariant::String(std::string(3000, 'w')), TVariant::Boolean(true)},
      {TVariant::Integer(2147483647), TVariant::Integer(-two53), TVariant::Float(1.7976931348623157e308),
       TVariant::Currency(0), TVariant::String("x"), TVariant::DateTime(2958465), TVariant::String("tab\there"),
       null},
      {null, TVariant::Integer(two53 + 1), TVariant::Float(4.9e-324), null, null, null, null, null},
      {TVariant::Integer(-1), TVariant::Integer(-9223372036854775807LL - 1), TVariant::Float(123456789.12345678),
       TVariant::Currency(12345678), TVariant::String("\xC3\xA9t\xC3\xA9"), TVariant::DateTime(45366),
       TVariant::String(""), TVariant::Boolean(false)},
  };
  for (const auto& row : awkward) ds.AppendRow(row);
  // Plain records run from index 5 up to records-1, with BIG alternating in sign.
  for (int i = static_cast<int>(awkward.size()); i < records; ++i)
    ds.AppendRow({TVariant::Integer(i), TVariant::Integer((i % 2 ? -1 : 1) * static_cast<std::int64_t>(i) * 1000003),
                  TVariant::Float(i / 7.0), TVariant::Currency(i * 125), TVariant::String("row " + std::to_string(i)),
                  TVariant::DateTime(40000 + i % 3000), TVariant::String("n" + std::to_string(i % 13)),
                  TVariant::Boolean(i % 3 == 0)});
  ds.Open();
}

struct PeerCell {
  char kind;  // 'N' number, 'S' text
  std::string value;
};
using PeerCells = std::map<std::pair<int, int>, PeerCell>;

// Backslash is doubled first, so an escaped tab can never be confused with a literal backslash
// followed by t.
std::string Escaped(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '\\') r += "\\\\";
    else if (c == '\t') r += "\\t";
    else if (c == '\n') r += "\\n";
    else if (c == '\r') r += "\\r";
    else r += c;
  }
  return r;
}

// What a reader must find: the title row, then per record its values; integers and floats
// as numbers, except integers a double cannot hold, everything else as the value's text.
PeerCells ExpectedCells(TMemDataSet& ds) {
  PeerCells cells;
  // Row 0 holds the field names as texts.
  for (int c = 0; c < ds.FieldCount(); ++c) cells[{0, c}] = {'S', ds.Fields(c).FieldName()};
  const TFormatSettings& fs = TFormatSettings::Default();
  int row = 1;
  for (ds.First(); !ds.Eof(); ds.Next(), ++row) {
    for (int c = 0; c < ds.FieldCount(); ++c) {
      const TField& f = ds.Fields(c);
      if (f.IsNull()) continue;
      char buf[40];
      const std::int64_t two53 = std::int64_t{1} << 53;
      // Integers within ±2^53 are numbers. %.17g prints enough digits for the double to read back
      // exactly.
      if (IsIntegerType(f.DataType()) && f.AsInteger() >= -two53 && f.AsInteger() <= two53) {
        std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(f.AsInteger()));
        cells[{row, c}] = {'N', buf};
      } else if (f.DataType() == TFieldType::ftFloat || f.DataType() == TFieldType::ftCurrency) {
        std::snprintf(buf, sizeof buf, "%.17g", f.AsFloat());
        cells[{row, c}] = {'N', buf};
      } else {
        // Other types use the default format settings. String fields lose trailing blanks as the
        // writer trims them, and an empty text or a null means no cell.
        std::string text = f.AsString(fs);
        if (f.DataType() == TFieldType::ftString)
          while (!text.empty() && text.back() == ' ') text.pop_back();
        // Escaping keeps each text on one tab-separated line, as ParsePeer reads them.
        if (!text.empty()) cells[{row, c}] = {'S', Escaped(text)};
      }
    }
  }
  return cells;
}

PeerCells ParsePeer(const std::string& listing) {
  PeerCells cells;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string r, c, kind, value;
    std::getline(f, r, '\t');
    std::getline(f, c, '\t');
    std::getline(f, kind, '\t');
    std::getline(f, value);
    // Each line is row, column, kind and value, split by tabs. A missing kind becomes '?', which
    // matches neither N nor S.
    cells[{std::stoi(r), std::stoi(c)}] = {kind.empty() ? '?' : kind[0], value};
  }
  return cells;
}

bool SameNumber(const std::string& a, const std::string& b, bool fifteen_digits) {
  const double x = std::strtod(a.c_str(), nullptr), y = std::strtod(b.c_str(), nullptr);
  // Numbers compare exactly unless fifteen_digits is set; then a relative gap up to 1e-14 passes.
  // For example, 123456789.12345678 printed as 123456789.123457 is off by about 2.2e-7, a relative
  // 1.8e-15.
  if (!fifteen_digits || x == y) return x == y;
  return std::fabs(x - y) <= 1e-14 * std::fabs(y);
}

// Numbers compare by value (each side prints them its own way; a reader that prints 15
// significant digits is held to those), texts exactly.
void ExpectSameCells(const PeerCells& expected, const PeerCells& got, const std::string& who,
                     bool fifteen_digits = false) {
  // Equal counts catch extra cells the reader found. At most 10 cell failures are reported.
  EXPECT_EQ(got.size(), expected.size()) << who;
  int reported = 0;
  for (const auto& [at, want] : expected) {
    auto it = got.find(at);
    const std::string where = who + " row " + std::to_string(at.first) + " col " + std::to_string(at.second);
    if (it == got.end()) {
      if (reported++ < 10) ADD_FAILURE() << where << ": missing, expected " << want.value;
      continue;
    }
    const PeerCell& have = it->second;
    const bool same = have.kind == want.kind &&
                      (want.kind == 'N' ? SameNumber(have.value, want.value, fifteen_digits) : have.value == want.value);
    if (!same && reported++ < 10)
      ADD_FAILURE() << where << ": got " << have.kind << " " << have.value.substr(0, 60) << ", expected "
                    << want.kind << " " << want.value.substr(0, 60);
  }
}

std::string PeerScript() { return std::string(VX_PEERS_DIR) + "/sheet_cells.py"; }

}  // namespace

// Awkward values read back by python3-xlrd and by LibreOffice (through its conversion to CSV),
// a sheet written under another ANSI code page, and the 65536-row edge, which both read.
TEST_F(XlsWriter, IndependentReadersSeeTheSourceValues) {
  TMemDataSet values, edge;
  // 16383 records plus the title make 16384 rows, and 65535 plus the title fill all 65536.
  PeerSource(values, 16383);
  PeerSource(edge, 65535);  // with the title row: every row a sheet holds
  for (auto [ds, name] : {std::pair{&values, "values.xls"}, std::pair{&edge, "edge.xls"}}) {
    TMoxExport2XLS w;
    w.Dataset = ds;
    w.IncludeMemo = true;
    w.ExportToFile(dir / name);
  }
  const PeerCells values_expected = ExpectedCells(values), edge_expected = ExpectedCells(edge);

  // Code page 1251 holds only while the Cyrillic sheet is exported; 1252 comes back before the
  // expected cells are built.
  codepage::SetAnsiCodePage(1251);
  TMemDataSet cyrillic;
  cyrillic.FieldDefs.Add({"\xD0\x98\xD0\xBC\xD1\x8F", TFieldType::ftString, 20});  // "Imya"
  cyrillic.FieldDefs.Add({"N", TFieldType::ftInteger, 0});
  cyrillic.AppendRow({TVariant::String("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x84\x96"), TVariant::Integer(1)});
  cyrillic.AppendRow({TVariant(), TVariant::Integer(-2)});
  cyrillic.Open();
  TMoxExport2XLS w1251;
  w1251.Dataset = &cyrillic;
  w1251.ExportToFile(dir / "cyrillic.xls");
  codepage::SetAnsiCodePage(1252);
  const PeerCells cyrillic_expected = ExpectedCells(cyrillic);

  int status = -1;
  const std::string python = std::string(VX_SYSTEM_PYTHON) + " " + ShellQuote(PeerScript());
  auto read = [&](const char* how, const std::string& file) {
    // Runs the script with a mode and a file, parses its listing, and requires exit status 0.
    PeerCells cells = ParsePeer(RunCapture(python + " " + how + " " + ShellQuote(dir / file), &status));
    EXPECT_EQ(status, 0) << how << " could not read " << file;
    return cells;
  };
  ExpectSameCells(values_expected, read("xlrd", "values.xls"), "xlrd");
  ExpectSameCells(edge_expected, read("xlrd", "edge.xls"), "xlrd edge");
  ExpectSameCells(cyrillic_expected, read("xlrd", "cyrillic.xls"), "xlrd 1251");

  // UTF-8, texts quoted (so a text of digits stays a text), numbers as the sheet shows them.
  ASSERT_EQ(ConvertWithLibreOffice({dir / "edge.xls", dir / "cyrillic.xls"},
                                   "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,false,true", dir.path()),
            0);
  const PeerCells edge_read = read("csv", "edge.csv");
  // The last row read is 65535, so the conversion kept every row.
  EXPECT_EQ(edge_read.rbegin()->first.first, 65535);
  ExpectSameCells(edge_expected, edge_read, "LibreOffice", true);
  ExpectSameCells(cyrillic_expected, read("csv", "cyrillic.csv"), "LibreOffice 1251", true);
}

// A run killed at any moment leaves the target as it was or complete, never half written.
TEST_F(XlsWriter, KilledRunLeavesTheOldFileOrTheNewOne) {
  TMemDataSet ds;
  PeerSource(ds, 60000);
  TMoxExport2XLS w;
  w.Dataset = &ds;
  w.IncludeMemo = true;
  // The reference bytes of a complete export, kept in memory.
  const std::string full = ExportedBytes(w);
  const std::string target = dir / "target.xls";
  const std::string old = "old contents";
  std::mt19937 random(12345);
  const auto t0 = std::chrono::steady_clock::now();
  // Replace mode lets each child overwrite the target, which is rewritten with the old contents
  // every round. The timing run measures one full export.
  w.ExportMode = TExportMode::emReplaceInsert;
  w.ExportToFile(dir / "timing.xls");
  const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  int old_seen = 0, new_seen = 0;
  // Kill times sweep from the start of the run to well past its end.
  constexpr int kRounds = 16;
  for (int round = 0; round < kRounds; ++round) {
    WriteFile(target, old);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child exports and then calls _exit, so the forked copy runs no atexit handlers and no
      // test teardown.
      w.ExportToFile(target);
      _exit(0);
    }
    // Round r kills at r/16 of four run times, from 0 up to 3.75 runs, plus a random extra of up
    // to a quarter run from a fixed seed.
    const long sweep = run_us * 4 * round / kRounds;
    // The last run is left to finish, however slow the machine is today.
    KillAfter(child, std::chrono::microseconds(sweep + std::uniform_int_distribution<long>(0, run_us / 4)(random)),
              round < kRounds - 1);
    // The target is compared whole with the old and the complete contents; anything else is a
    // partial write.
    const std::string now = ReadFile(target);
    if (now == old) ++old_seen;
    else if (now == full) ++new_seen;
    else ADD_FAILURE() << "round " << round << ": target holds " << now.size() << " bytes of neither file";
  }
  // Both ends of the sweep were reached: runs killed early left the old file.
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
}
