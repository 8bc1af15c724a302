#include "ExportXLS.h"

#include <bit>
#include <cmath>

namespace {

constexpr std::uint16_t kBOF = 0x0809;
constexpr std::uint16_t kEOF = 0x000A;
constexpr std::uint16_t kCodePage = 0x0042;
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
  page_ = &TextCodePage();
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
  WriteBytes(record_);
  record_.clear();
}

void TMoxExport2XLS::WriteHeader() {
  if (DestCols() * MappingCount() > kMaxColumns)
    throw EMoxExportError("ExpErr-00041: An Excel sheet holds at most " + std::to_string(kMaxColumns) +
                          " columns; this export has " + std::to_string(DestCols() * MappingCount()) + ".");
  record_.clear();
  Put16(kBOF);
  Put16(8);
  Put16(0x0000);  // version
  Put16(0x0010);  // worksheet
  Put32(0);
  // Without it a reader takes 8-bit text for Latin-1; with it the texts keep their characters.
  Put16(kCodePage);
  Put16(2);
  Put16(static_cast<std::uint16_t>(page_->Number()));
  Flush();
}

void TMoxExport2XLS::WriteFooter() {
  if (OnBeforeWriteFooter) OnBeforeWriteFooter(*this);
  Put16(kEOF);
  Put16(0);
  Flush();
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

void TMoxExport2XLS::WriteTextCell(std::string_view bytes) {
  if (bytes.size() > kMaxTextBytes)
    throw EMoxExportError("ExpErr-00043: An Excel cell holds at most " + std::to_string(kMaxTextBytes) +
                          " characters; the text for row " + std::to_string(row_ + 1) + ", column " +
                          std::to_string(col_ + 1) + " has " + std::to_string(bytes.size()) + ".");
  BeginCell(kLabel, static_cast<std::uint16_t>(8 + bytes.size()), 0);
  Put16(static_cast<std::uint16_t>(bytes.size()));
  record_.append(bytes);
  Flush();
}

void TMoxExport2XLS::WriteLabel(std::string_view text) {
  label_.clear();
  page_->AppendFromUtf8(label_, text);
  WriteTextCell(label_);
}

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
