/*
 * Maps between table-level numbers, type letters and record-source data types, and keeps field
 * definitions storable. A definition built through SetFieldType or SetNativeFieldType has its
 * letter, type, size and precision brought in line by ApplyDefaultSize and ApplySizeRules.
 * LoadFromFile takes the file's bytes unchanged. TDbfFieldDefs gives every definition its own
 * version, so SetVersion changes how each of them maps letters.
 */
#include "DbfFieldDef.h"

#include <algorithm>
#include <cctype>

#include "DataSet.h"
#include "DbfError.h"

// Unknown levels fall to xBaseIV, so VersionOfLevel(5) gives xBaseIV and TableLevelOf turns that
// back into 4.
TXBaseVersion VersionOfLevel(int level) {
  switch (level) {
    case 3: return TXBaseVersion::xBaseIII;
    case 7: return TXBaseVersion::xBaseVII;
    case 25: return TXBaseVersion::xFoxPro;
    default: return TXBaseVersion::xBaseIV;
  }
}

int TableLevelOf(TXBaseVersion v) {
  switch (v) {
    case TXBaseVersion::xBaseIII: return 3;
    case TXBaseVersion::xBaseVII: return 7;
    case TXBaseVersion::xFoxPro: return 25;
    default: return 4;
  }
}

TFieldType FieldTypeOfLetter(char letter, int size, int precision, TXBaseVersion v) {
  using enum TFieldType;
  const bool fox = v == TXBaseVersion::xFoxPro;
  const bool seven = v == TXBaseVersion::xBaseVII;
  switch (static_cast<unsigned char>(letter)) {
    case 'C':
    case 0x91: return ftString;
    case 'N':
    case 'F':
      // For numeric letters the type follows the digits: precision 2 gives ftFloat; with no
      // decimals, size 4 gives ftSmallint, 9 gives ftInteger and 10 gives ftLargeint.
      if (precision > 0) return ftFloat;
      if (size <= 4) return ftSmallint;
      return size < 10 ? ftInteger : ftLargeint;
    case 'D': return ftDate;
    case 'L': return ftBoolean;
    case 'M': return ftMemo;
    case 'G': return ftDBaseOle;
    // 'B' is a double at FoxPro level and a binary memo elsewhere, in step with IsBlob below.
    case 'B': return fox ? ftFloat : ftBlob;
    // These letters exist only at some levels; elsewhere they yield ftUnknown, which
    // ReadDescriptors and Create reject.
    case 'I': return (fox || seven) ? ftInteger : ftUnknown;
    case '+': return seven ? ftAutoInc : ftUnknown;
    case 'O': return seven ? ftFloat : ftUnknown;
    case '@': return seven ? ftDateTime : ftUnknown;
    case 'T': return fox ? ftDateTime : ftUnknown;
    case 'Y': return fox ? ftBCD : ftUnknown;
    case '0': return fox ? ftBytes : ftUnknown;
    default: return ftUnknown;
  }
}

char LetterOfFieldType(TFieldType t, TXBaseVersion v) {
  using enum TFieldType;
  const bool fox = v == TXBaseVersion::xFoxPro;
  const bool seven = v == TXBaseVersion::xBaseVII;
  switch (t) {
    // A zero result means the level has no letter for the type, and SetFieldType turns that into
    // EDbfError.
    case ftString: case ftFixedChar: case ftWideString: return 'C';
    case ftSmallint: case ftWord: case ftFloat: case ftLargeint: return 'N';
    // ftInteger becomes the 4-byte 'I' only at level 7; other levels store it as the digits of
    // 'N'.
    case ftInteger: return seven ? 'I' : 'N';
    case ftBoolean: return 'L';
    case ftCurrency: case ftBCD: return fox ? 'Y' : 0;
    case ftDate: return 'D';
    case ftDateTime: return seven ? '@' : (fox ? 'T' : 'D');
    // Only level 7 can open an autoincrement field; offering one elsewhere would write a
    // table that no reader of that level accepts.
    case ftAutoInc: return seven ? '+' : 0;
    case ftBlob: return 'B';
    case ftMemo: return 'M';
    case ftDBaseOle: return 'G';
    default: return 0;
  }
}

bool TDbfFieldDef::IsBlob() const {
  // 'B' counts as a memo reference except at FoxPro level, where it holds a double inside the
  // record.
  return letter_ == 'M' || letter_ == 'G' || (letter_ == 'B' && version_ != TXBaseVersion::xFoxPro);
}

void TDbfFieldDef::SetFieldType(TFieldType t) {
  // The letter is derived before any member changes, so a rejected type leaves the definition as
  // it was.
  const char letter = LetterOfFieldType(t, version_);
  if (letter == 0)
    throw EDbfError(DbfFormat(dbf_messages::kFieldTypeNotSupported, name_.c_str(),
                              static_cast<unsigned>(t)));
  type_ = t;
  letter_ = letter;
  // The default size comes first, then the rules: for ftInteger at level 4 the default 9 stays,
  // and at level 7 the letter 'I' pins it to 4.
  ApplyDefaultSize();
  ApplySizeRules();
}

void TDbfFieldDef::SetNativeFieldType(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  letter_ = letter;
  // The rules run before the type is derived, because for 'N' and 'F' the type depends on the
  // clamped size and precision.
  ApplySizeRules();
  type_ = FieldTypeOfLetter(letter_, size_, precision_, version_);
}

void TDbfFieldDef::SetSize(int size) {
  size_ = size;
  ApplySizeRules();
  // Only numeric letters re-derive the type, because their type changes with size: raising an 'N'
  // field from 4 to 12 turns ftSmallint into ftLargeint.
  if (letter_ == 'N' || letter_ == 'F') type_ = FieldTypeOfLetter(letter_, size_, precision_, version_);
}

void TDbfFieldDef::SetPrecision(int precision) {
  precision_ = precision;
  ApplySizeRules();
  if (letter_ == 'N' || letter_ == 'F') type_ = FieldTypeOfLetter(letter_, size_, precision_, version_);
}

void TDbfFieldDef::LoadFromFile(char letter, int size, int precision) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  letter_ = letter;
  size_ = size;
  precision_ = precision;
  // No size rules run here, so a 'C' of 300 read at level 4 stays 300 and the offsets of later
  // fields stay put.
  type_ = FieldTypeOfLetter(letter_, size_, precision_, version_);
}

void TDbfFieldDef::ApplyDefaultSize() {
  using enum TFieldType;
  // Precision is reset first, so only float, currency and BCD carry decimals; for types not
  // listed, size_ keeps its previous value.
  precision_ = 0;
  switch (type_) {
    case ftString: case ftFixedChar: case ftWideString: size_ = 30; break;
    case ftInteger: case ftAutoInc: size_ = version_ == TXBaseVersion::xBaseVII ? 4 : 9; break;
    case ftSmallint: case ftWord: size_ = 4; break;
    case ftFloat: size_ = 18; precision_ = 8; break;
    case ftCurrency: case ftBCD: size_ = 8; precision_ = 4; break;
    case ftLargeint: size_ = 18; break;
    default: break;
  }
}

// Fixed-width letters force their length, 'C' and numeric letters are clamped, and letters not
// listed are left untouched.
void TDbfFieldDef::ApplySizeRules() {
  const bool fox = version_ == TXBaseVersion::xFoxPro;
  switch (letter_) {
    case '+': case 'I': size_ = 4; precision_ = 0; break;
    case '@': case 'D': case 'O': size_ = 8; precision_ = 0; break;
    case 'B':
      if (!fox) { size_ = 10; precision_ = 0; }
      break;
    case 'C':
      size_ = std::clamp(size_, 0, fox ? 65535 : 255);
      precision_ = 0;
      break;
    case 'F': case 'N':
      size_ = std::clamp(size_, 1, 20);
      // Two places are kept free for sign and point: size 5 with precision 8 becomes precision 3,
      // and size 1 gives -1, which is then raised to 0.
      precision_ = std::min(precision_, size_ - 2);
      if (precision_ < 0) precision_ = 0;
      break;
    case 'G': case 'M':
      // FoxPro memo references may be 4 bytes or 10, and any other size becomes 4; other levels
      // always use 10.
      if (fox) size_ = (size_ == 4 || size_ == 10) ? size_ : 4;
      else size_ = 10;
      precision_ = 0;
      break;
    case 'L': size_ = 1; precision_ = 0; break;
    case 'T': size_ = fox ? 8 : 14; precision_ = 0; break;
    case 'Y': size_ = 8; precision_ = 4; break;
    default: break;
  }
}

void TDbfFieldDef::AssignFrom(const TDbfFieldDef& o, int source_index) {
  *this = o;
  copy_from_ = source_index;
}

void TDbfFieldDef::AssignFrom(const TFieldDef& def, int source_index) {
  name_ = def.Name;
  // The type sets the letter and default size; a positive Size or Precision from the record source
  // then overrides them under the size rules.
  SetFieldType(def.DataType);
  if (def.Size > 0) SetSize(def.Size);
  if (def.Precision > 0) SetPrecision(def.Precision);
  required_ = def.Required;
  copy_from_ = source_index;
}

void TDbfFieldDefs::SetVersion(TXBaseVersion v) {
  version_ = v;
  // Every stored definition follows the new version, so letters such as 'I' or 'B' map differently
  // afterwards; definitions added later take version_.
  for (auto& d : defs_) d.SetVersion(v);
}

TDbfFieldDef& TDbfFieldDefs::AddEmpty() {
  defs_.emplace_back(version_);
  return defs_.back();
}

TDbfFieldDef& TDbfFieldDefs::Add(const std::string& name, TFieldType type, int size,
                                 bool required) {
  TDbfFieldDef d(version_);
  d.SetFieldName(name);
  d.SetFieldType(type);
  // Size 0 keeps the default that SetFieldType chose.
  if (size > 0) d.SetSize(size);
  d.SetRequired(required);
  defs_.push_back(std::move(d));
  return defs_.back();
}

TDbfFieldDef& TDbfFieldDefs::AddNative(const std::string& name, char letter, int size,
                                       int precision) {
  TDbfFieldDef d(version_);
  d.SetFieldName(name);
  d.SetNativeFieldType(letter);
  if (size > 0) d.SetSize(size);
  if (precision > 0) d.SetPrecision(precision);
  defs_.push_back(std::move(d));
  return defs_.back();
}

int TDbfFieldDefs::IndexOf(const std::string& name) const {
  for (std::size_t i = 0; i < defs_.size(); ++i) {
    const std::string& n = defs_[i].FieldName();
    // Lengths are compared first, so std::equal never reads past `name`; folding is per byte, so
    // only ASCII letters match across case.
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
        }))
      return static_cast<int>(i);
  }
  return -1;
}
