#include "ExportXLS.h"

#include <bit>
#include <cmath>

#include "CompoundFile.h"

namespace {

constexpr std::uint16_t kBOF = 0x0809;
constexpr std::uint16_t kEOF = 0x000A;
constexpr std::uint16_t kCodePage = 0x0042;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kFont = 0x0031;
constexpr std::uint16_t kDimensions = 0x0200;
constexpr std::uint16_t kXF = 0x00E0;
constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kGlobalsStream = 0x0005;
constexpr std::uint16_t kWorksheetStream = 0x0010;
constexpr std::uint16_t kUnicodeCodePage = 1200;
constexpr char kSheetName[] = "Sheet1";
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kRK = 0x027E;
constexpr std::uint16_t kBlank = 0x0201;
constexpr std::uint16_t kBlankFormat = 0x0017;

// The integers an RK value holds exactly: 30 bits with the sign.
constexpr std::int64_t kMinRK = -(std::int64_t{1} << 29);
constexpr std::int64_t kMaxRK = (std::int64_t{1} << 29) - 1;
// The integers a double holds exactly.
constexpr std::int64_t kMaxExactDouble = std::int64_t{1} << 53;

// The types whose values go out as numbers; every other value is written as its text.
bool IsRKType(TFieldType t) {
  using enum TFieldType;
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

bool IsNumberType(TFieldType t) {
  using enum TFieldType;
  return t == ftFloat || t == ftCurrency || t == ftBCD;
}

}  // namespace

void TMoxExport2XLS::ExportToStream(TStream& stream) {
  row_ = 0;
  col_ = 0;
  workbook_.clear();
  workbook_size_ = 0;
  streaming_ = false;
  TMoxExport::ExportToStream(stream);
}

void TMoxExport2XLS::DescribeProperties(TPropertyList& list) {
  TMoxExport::DescribeProperties(list);
  for (TPropInfo& p : list)
    if (p.Name == "LineTerminator") p.Stored = false;
}

std::unique_ptr<TMoxExport> TMoxExport2XLS::NewOfFamily() const {
  return std::make_unique<TMoxExport2XLS>();
}

void TMoxExport2XLS::Put16(std::uint16_t v) {
  record_.push_back(static_cast<char>(v & 0xFF));
  record_.push_back(static_cast<char>(v >> 8));
}

void TMoxExport2XLS::Put32(std::uint32_t v) {
  Put16(static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(static_cast<std::uint16_t>(v >> 16));
}

void TMoxExport2XLS::Flush() {
  workbook_size_ += record_.size();
  if (streaming_) {
    WriteBytes(record_);
  } else {
    workbook_ += record_;
    // A workbook for the container's regular sectors goes out as it is made, after room for
    // the container's header.
    if (workbook_.size() >= compoundfile::kMiniStreamCutoff) {
      start_ = OutputStream()->Seek(0, TSeekOrigin::soCurrent);
      WriteBytes(std::string(compoundfile::kHeaderSize, '\0'));
      WriteBytes(workbook_);
      workbook_.clear();
      streaming_ = true;
    }
  }
  record_.clear();
}

void TMoxExport2XLS::PutBof(std::uint16_t stream_type) {
  Put16(kBOF);
  Put16(16);
  Put16(kBiff8);
  Put16(stream_type);
  Put16(0x0DBB);  // build and year of the application that wrote the file
  Put16(0x07CC);
  Put32(0);       // file history flags
  Put32(0x0006);  // lowest version that reads the file: BIFF8
  Flush();
}

void TMoxExport2XLS::WriteHeader() {
  if (DestCols() * MappingCount() > kMaxColumns)
    throw EMoxExportError("ExpErr-00041: An Excel sheet holds at most " + std::to_string(kMaxColumns) +
                          " columns; this export has " + std::to_string(DestCols() * MappingCount()) + ".");
  record_.clear();
  // The workbook globals (texts are Unicode; one sheet, whose records begin right after
  // them), then the sheet.
  PutBof(kGlobalsStream);
  Put16(kCodePage);
  Put16(2);
  Put16(kUnicodeCodePage);
  Flush();
  // One font and the cell formats the records name (0, and 0x17 of blank cells), all plain:
  // readers drop cells whose format the globals do not define.
  static constexpr char kFontName[] = "Arial";
  Put16(kFont);
  Put16(static_cast<std::uint16_t>(16 + sizeof kFontName - 1));
  Put16(200);     // 10 points
  Put16(0);       // no attributes
  Put16(0x7FFF);  // the window text colour
  Put16(400);     // normal weight
  Put16(0);       // no super- or subscript
  record_.append(4, '\0');  // no underline, family, character set
  record_.push_back(static_cast<char>(sizeof kFontName - 1));
  record_.push_back('\0');
  record_.append(kFontName, sizeof kFontName - 1);
  Flush();
  for (int xf = 0; xf <= kBlankFormat; ++xf) {
    Put16(kXF);
    Put16(20);
    Put32(0);                           // font 0, number format 0 (General)
    Put16(xf == 0 ? 0xFFF5 : 0x0001);   // the Normal style, then cell formats based on it
    Put16(0x0020);                      // bottom-aligned
    record_.append(10, '\0');          // no indent, borders or rotation
    Put16(0x20C0);                      // the default pattern colours
    Flush();
  }
  constexpr std::size_t kNameLength = sizeof kSheetName - 1;
  const std::uint64_t sheet_at = workbook_size_ + (4 + 8 + kNameLength) + 4;
  Put16(kBoundSheet);
  Put16(static_cast<std::uint16_t>(8 + kNameLength));
  Put32(static_cast<std::uint32_t>(sheet_at));
  Put16(0);  // a visible worksheet
  record_.push_back(static_cast<char>(kNameLength));
  record_.push_back('\0');  // 8-bit characters
  record_.append(kSheetName, kNameLength);
  Flush();
  Put16(kEOF);
  Put16(0);
  Flush();
  PutBof(kWorksheetStream);
  // The sheet's extent, whose end row is filled in when it is known: readers take the first
  // cell for the sheet's start without it.
  Put16(kDimensions);
  Put16(14);
  dimensions_at_ = workbook_size_ + 4;
  Put32(0);  // first row
  Put32(0);  // after the last row
  Put16(0);  // first column
  Put16(static_cast<std::uint16_t>(DestCols() * MappingCount()));
  Put16(0);
  Flush();
}

void TMoxExport2XLS::WriteFooter() {
  if (OnBeforeWriteFooter) OnBeforeWriteFooter(*this);
  Put16(kEOF);
  Put16(0);
  Flush();
  const std::uint32_t rows = static_cast<std::uint32_t>(row_ + (col_ > 0 ? 1 : 0));
  const char end_row[4] = {static_cast<char>(rows & 0xFF), static_cast<char>((rows >> 8) & 0xFF),
                           static_cast<char>((rows >> 16) & 0xFF), static_cast<char>(rows >> 24)};
  if (!streaming_) {
    workbook_.replace(dimensions_at_ + 4, 4, end_row, 4);
    WriteBytes(compoundfile::SmallFile("Workbook", workbook_));
    workbook_.clear();
    return;
  }
  std::string tail, header;
  compoundfile::FinishLargeFile("Workbook", workbook_size_, tail, header);
  WriteBytes(tail);
  TStream& out = *OutputStream();
  const std::int64_t end = out.Seek(0, TSeekOrigin::soCurrent);
  out.Seek(start_ + static_cast<std::int64_t>(compoundfile::kHeaderSize + dimensions_at_ + 4), TSeekOrigin::soBeginning);
  out.Write(end_row, 4);
  out.Seek(start_, TSeekOrigin::soBeginning);
  out.Write(header.data(), header.size());
  out.Seek(end, TSeekOrigin::soBeginning);
}

void TMoxExport2XLS::BeginCell(std::uint16_t id, std::uint16_t length, std::uint16_t format) {
  // Row numbers are 16-bit: one more row would land on row 0 in every reader.
  if (row_ >= kMaxRows)
    throw EMoxExportError("ExpErr-00042: An Excel sheet holds at most " + std::to_string(kMaxRows) +
                          " rows; the export stopped at record " + std::to_string(RowsExported() + 1) + ".");
  Put16(id);
  Put16(length);
  Put16(static_cast<std::uint16_t>(row_));
  Put16(static_cast<std::uint16_t>(col_));
  Put16(format);
}

void TMoxExport2XLS::WriteTextCell(std::string_view text) {
  // The text as UTF-16 units, one byte each when every unit fits in one (the compressed form).
  units_.clear();
  bool wide = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = codepage::DecodeUtf8(text, pos);
    if (cp >= 0x10000) {
      units_.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units_.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units_.push_back(static_cast<char16_t>(cp));
    }
    if (cp > 0xFF) wide = true;
  }
  const std::size_t limit = wide ? kMaxWideTextUnits : kMaxTextBytes;
  if (units_.size() > limit)
    throw EMoxExportError("ExpErr-00043: An Excel cell holds at most " + std::to_string(limit) +
                          " characters of this text; the text for row " + std::to_string(row_ + 1) + ", column " +
                          std::to_string(col_ + 1) + " has " + std::to_string(units_.size()) + ".");
  const std::size_t bytes = units_.size() * (wide ? 2 : 1);
  BeginCell(kLabel, static_cast<std::uint16_t>(9 + bytes), 0);
  Put16(static_cast<std::uint16_t>(units_.size()));
  record_.push_back(wide ? '\1' : '\0');
  for (char16_t u : units_) {
    record_.push_back(static_cast<char>(u & 0xFF));
    if (wide) record_.push_back(static_cast<char>(u >> 8));
  }
  Flush();
}

void TMoxExport2XLS::WriteLabel(std::string_view text) { WriteTextCell(text); }

void TMoxExport2XLS::WriteNumber(double value) {
  BeginCell(kNumber, 14, 0);
  const auto bits = std::bit_cast<std::uint64_t>(value);
  Put32(static_cast<std::uint32_t>(bits & 0xFFFFFFFF));
  Put32(static_cast<std::uint32_t>(bits >> 32));
  Flush();
}

void TMoxExport2XLS::WriteInteger(std::int64_t value) {
  if (value < kMinRK || value > kMaxRK) {
    // Beyond the compact record a double still holds the value exactly up to 2^53; past
    // that only the digits keep it.
    if (value >= -kMaxExactDouble && value <= kMaxExactDouble) WriteNumber(static_cast<double>(value));
    else WriteLabel(std::to_string(value));
    return;
  }
  BeginCell(kRK, 10, 0);
  // value x 4 + 2 in two's complement: shifting the unsigned form keeps negative values right.
  Put32((static_cast<std::uint32_t>(value) << 2) | 2u);
  Flush();
}

void TMoxExport2XLS::WriteTitle() {
  for (int rep = 0; rep < DestCols(); ++rep) {
    for (int i = 0; i < MappingCount(); ++i) {
      WriteLabel(DestName(i));
      ++col_;
    }
  }
  ++row_;
  col_ = 0;
}

void TMoxExport2XLS::WriteCell(const TColumn*, int index) {
  const TField& field = MappingField(index);
  const TFieldType type = field.DataType();
  if (field.IsNull()) {
    BeginCell(kBlank, 6, kBlankFormat);
    Flush();
  } else if (IsRKType(type)) {
    WriteInteger(field.AsInteger());
  } else if (IsNumberType(type) && std::isfinite(field.AsFloat())) {
    WriteNumber(field.AsFloat());
  } else {
    // Texts, dates, booleans, bytes, and the numbers a cell cannot hold (infinities).
    WriteLabel(CellParams().Text);
  }
  const int m = MappingCount();
  if ((col_ + 1) % m != 0 || (col_ + 1) / m != DestCols()) {
    ++col_;
  } else {
    ++row_;
    col_ = 0;
  }
}
