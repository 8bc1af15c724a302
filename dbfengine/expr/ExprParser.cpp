#include "ExprParser.h"

#include "DbfError.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ValueText.h"

using ET = TExpressionType;
namespace msg = parser_messages;

char ExpressionTypeLetter(TExpressionType t) {
  switch (t) {
    case ET::etInteger: return 'I';
    case ET::etString: return 'S';
    case ET::etBoolean: return 'B';
    case ET::etLargeInt: return 'L';
    case ET::etFloat: return 'F';
    case ET::etDateTime: return 'D';
  }
  return '?';
}

std::string ParserFormat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out = DbfVFormat(fmt, ap);
  va_end(ap);
  return out;
}

void DtosText(double d, char* out) {
  // A null date has no digits: eight blanks, as xBase programs key blank dates. So has a
  // value outside the years 1 to 9999, which no calendar date can give.
  if (!std::isfinite(d) || d < -693593.0 || d >= 2958466.0) {
    std::memset(out, ' ', 8);
    return;
  }
  int y, m, day;
  DecodeDate(d, y, m, day);
  const int parts[] = {y / 100, y % 100, m, day};
  for (int k = 0; k < 4; ++k) {
    out[2 * k] = static_cast<char>('0' + parts[k] / 10);
    out[2 * k + 1] = static_cast<char>('0' + parts[k] % 10);
  }
}

void TExprValue::Assign(const TExprValue& v) {
  type = v.type;
  i = v.i;
  f = v.f;
  if (type == ET::etString) SetString(v.s);
}

namespace {

[[noreturn]] void Fail(const std::string& message) { throw EParserException(message); }

// ---- routines -------------------------------------------------------------------------

inline double Num(const TExprValue& v) {
  return v.type == ET::etFloat ? v.f : static_cast<double>(v.i);
}
// Integer results wrap like the machine's registers instead of trapping.
inline std::int64_t Wrap32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}
inline std::int64_t Wrap64Add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t Wrap64Sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
inline std::int64_t Wrap64Mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
inline std::int64_t Div64(std::int64_t a, std::int64_t b) {
  if (b == 0) Fail(msg::kDivisionByZero);
  if (b == -1) return Wrap64Sub(0, a);  // the lowest value divided by -1 wraps to itself
  // A machine division takes dozens of cycles, most of a filter's time: halving and the like
  // shift instead (a negative number first moved up, so that it still truncates toward
  // zero), and numbers of 32 bits divide as such, which is quicker.
  if (b > 0 && (b & (b - 1)) == 0)
    return (a + ((a >> 63) & (b - 1))) >> std::countr_zero(static_cast<std::uint64_t>(b));
  if (a == static_cast<std::int32_t>(a) && b == static_cast<std::int32_t>(b))
    return static_cast<std::int32_t>(a) / static_cast<std::int32_t>(b);
  return a / b;
}

#define ARG(k) (*st.args[k])

inline void RunSteps(TExprStep* st, std::size_t n) {
  TExprStep* const end = st + n;
  while (st < end) {
    st->func(*st);
    st += st->next;
  }
}

void AddI(TExprStep& st) { st.result->i = Wrap32(ARG(0).i + ARG(1).i); }
void SubI(TExprStep& st) { st.result->i = Wrap32(ARG(0).i - ARG(1).i); }
void MulI(TExprStep& st) { st.result->i = Wrap32(ARG(0).i * ARG(1).i); }
void DivI(TExprStep& st) { st.result->i = Wrap32(Div64(ARG(0).i, ARG(1).i)); }
void AddL(TExprStep& st) { st.result->i = Wrap64Add(ARG(0).i, ARG(1).i); }
void SubL(TExprStep& st) { st.result->i = Wrap64Sub(ARG(0).i, ARG(1).i); }
void MulL(TExprStep& st) { st.result->i = Wrap64Mul(ARG(0).i, ARG(1).i); }
void DivL(TExprStep& st) { st.result->i = Div64(ARG(0).i, ARG(1).i); }
// Division by a constant power of two, known while compiling; a negative number is moved
// up first so that it still truncates toward zero.
inline std::int64_t ShiftDiv(std::int64_t a, int shift) {
  return (a + ((a >> 63) & ((std::int64_t{1} << shift) - 1))) >> shift;
}
void DivIShift(TExprStep& st) { st.result->i = Wrap32(ShiftDiv(ARG(0).i, st.shift)); }
void DivLShift(TExprStep& st) { st.result->i = ShiftDiv(ARG(0).i, st.shift); }
// A quotient by a power of two multiplied by a constant (the second argument), as in the
// test for even numbers x / 2 * 2 = x: one step instead of two.
void DivIShiftMul(TExprStep& st) { st.result->i = Wrap32(Wrap32(ShiftDiv(ARG(0).i, st.shift)) * ARG(1).i); }
void DivLShiftMul(TExprStep& st) { st.result->i = Wrap64Mul(ShiftDiv(ARG(0).i, st.shift), ARG(1).i); }
void AddF(TExprStep& st) { st.result->f = Num(ARG(0)) + Num(ARG(1)); }
void SubF(TExprStep& st) { st.result->f = Num(ARG(0)) - Num(ARG(1)); }
void MulF(TExprStep& st) { st.result->f = Num(ARG(0)) * Num(ARG(1)); }
void DivF(TExprStep& st) { st.result->f = Num(ARG(0)) / Num(ARG(1)); }

void Concat(TExprStep& st) {
  TExprValue& r = *st.result;
  const std::string_view a = ARG(0).s, b = ARG(1).s;
  r.buf.resize(a.size() + b.size());
  if (!a.empty()) std::memcpy(r.buf.data(), a.data(), a.size());
  if (!b.empty()) std::memcpy(r.buf.data() + a.size(), b.data(), b.size());
  r.s = r.buf;
}

enum Rel { kEq, kLt, kGt, kLe, kGe, kNe };

template <Rel R>
inline bool Holds(int c) {
  switch (R) {
    case kEq: return c == 0;
    case kLt: return c < 0;
    case kGt: return c > 0;
    case kLe: return c <= 0;
    case kGe: return c >= 0;
    case kNe: return c != 0;
  }
  return false;
}

template <Rel R>
void CompareNum(TExprStep& st) {
  const TExprValue& a = ARG(0);
  const TExprValue& b = ARG(1);
  int c;
  if (a.type == ET::etFloat || b.type == ET::etFloat) {
    const double x = Num(a), y = Num(b);
    c = x < y ? -1 : (x > y ? 1 : (x == y ? 0 : 2));  // 2: unordered (NaN), only <> holds
    if (c == 2) {
      st.result->i = R == kNe;
      return;
    }
  } else {
    c = a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
  }
  st.result->i = Holds<R>(c);
}

// Both values integers, as the compiler knows.
template <Rel R>
void CompareInt(TExprStep& st) {
  const std::int64_t a = ARG(0).i, b = ARG(1).i;
  st.result->i = Holds<R>(a < b ? -1 : (a > b ? 1 : 0));
}

// AND (kOr false) or OR of an integer comparison and a variable loaded only when the
// comparison leaves the result open; the variable is loaded into the result.
template <Rel R, bool kOr>
void CompareIntThenLoad(TExprStep& st) {
  const std::int64_t a = ARG(0).i, b = ARG(1).i;
  if (Holds<R>(a < b ? -1 : (a > b ? 1 : 0)) == kOr) {
    st.result->i = kOr;
    return;
  }
  st.variable->Load(*st.record, *st.result);
  st.result->i = st.result->i != 0;
}
constexpr TExprFunc kCompareInt[] = {CompareInt<kEq>, CompareInt<kLt>, CompareInt<kGt>,
                                     CompareInt<kLe>, CompareInt<kGe>, CompareInt<kNe>};
constexpr TExprFunc kCompareIntThenLoad[2][6] = {
    {CompareIntThenLoad<kEq, false>, CompareIntThenLoad<kLt, false>, CompareIntThenLoad<kGt, false>,
     CompareIntThenLoad<kLe, false>, CompareIntThenLoad<kGe, false>, CompareIntThenLoad<kNe, false>},
    {CompareIntThenLoad<kEq, true>, CompareIntThenLoad<kLt, true>, CompareIntThenLoad<kGt, true>,
     CompareIntThenLoad<kLe, true>, CompareIntThenLoad<kGe, true>, CompareIntThenLoad<kNe, true>}};

// Only a "*" at the start or the end of the pattern is special.
bool PartialEquals(std::string_view value, std::string_view pattern) {
  const std::size_t n = pattern.size();
  if (n >= 2 && pattern.front() == '*' && pattern.back() == '*')
    return value.find(pattern.substr(1, n - 2)) != std::string_view::npos;
  if (n >= 1 && pattern.front() == '*') {
    const std::string_view text = pattern.substr(1);
    return value.size() >= text.size() && value.substr(value.size() - text.size()) == text;
  }
  if (n >= 1 && pattern.back() == '*') {
    const std::string_view text = pattern.substr(0, n - 1);
    return value.substr(0, text.size()) == text;
  }
  return value == pattern;
}

inline std::string_view Folded(TCustomExpressionParser& p, std::string_view s, int k) {
  std::string& f = p.Scratch(k);
  if (!AsciiLowered(s, f)) {
    f.clear();
    p.TextRules().AppendFolded(f, s);
  }
  return f;
}

// The n (below 8) bytes at p as the low bytes of a word, the others zero: loads that may
// overlap, none past p + n.
[[gnu::always_inline]] inline std::uint64_t LoadShort(const char* p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return lo | (static_cast<std::uint64_t>(hi) << (8 * (n - 4)));
  }
  if (n == 0) return 0;
  const auto byte = [p](std::size_t k) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(p[k])) << (8 * k);
  };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

// Compares the folded form of `a` with `b`, folded already, over their first `limit` bytes
// at most, folding `a` as it goes: most texts differ early, and an ASCII letter folds to its
// lower case in every encoding. Gives <0, 0 or >0 as CompareBytes on the first `limit` bytes
// would; false (undecided) where `a` has a byte of 0x80 or above before the answer.
[[gnu::always_inline]] inline bool CompareFoldedAscii(std::string_view a, std::string_view b, std::size_t limit,
                                                      int& c) {
  const std::size_t n = std::min({a.size(), b.size(), limit});
  std::size_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time while they are ASCII, the last few as one short word; the first
    // that differ come lowest. The bytes loop below settles where a word stops.
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    for (;; k += 8) {
      std::uint64_t x, y;
      const std::size_t m = n - k;
      if (m >= 8) {
        std::memcpy(&x, a.data() + k, 8);
        std::memcpy(&y, b.data() + k, 8);
      } else if (m > 0) {
        x = LoadShort(a.data() + k, m);
        y = LoadShort(b.data() + k, m);
      } else {
        break;
      }
      if (x & kHigh) break;
      const std::uint64_t diff = AsciiLowerWord(x) ^ y;
      if (diff != 0) {
        k += static_cast<std::size_t>(std::countr_zero(diff) / 8);
        break;
      }
      if (m <= 8) {
        k = n;
        break;
      }
    }
  }
  for (; k < n; ++k) {
    const auto x = static_cast<unsigned char>(a[k]);
    if (x >= 0x80) return false;
    const unsigned lower = x + (static_cast<unsigned>(x - 'A') < 26u ? 32u : 0u);
    const auto y = static_cast<unsigned char>(b[k]);
    if (lower != y) {
      c = lower < y ? -1 : 1;
      return true;
    }
  }
  // Folding never removes a character: the rest of `a`, if any, keeps its folded form longer.
  const std::size_t na = std::min(a.size(), limit), nb = std::min(b.size(), limit);
  c = na < nb ? -1 : (na > nb ? 1 : 0);
  return true;
}

// Compares the texts `a` and `b` as CompareStr<R> does; bit 0 and 1 of `prefolded` tell
// that `a` or `b` is a constant already folded.
template <Rel R>
void CompareTexts(TExprStep& st, std::string_view a, std::string_view b, unsigned prefolded) {
  TCustomExpressionParser& p = *st.parser;
  if (p.CaseInsensitive() && prefolded == 2) {
    // Whole texts, or (with partial matching) the start of one; other patterns need it all.
    const bool partial = R == kEq && p.PartialMatch();
    const bool starts = partial && !b.empty() && b.back() == '*' && b.front() != '*';
    int c;
    if (starts && CompareFoldedAscii(a, b.substr(0, b.size() - 1), b.size() - 1, c)) {
      st.result->i = c == 0;
      return;
    }
    if ((!partial || (!b.empty() && b.front() != '*' && b.back() != '*')) &&
        CompareFoldedAscii(a, b, std::string_view::npos, c)) {
      st.result->i = Holds<R>(c);
      return;
    }
  }
  if (p.CaseInsensitive()) {
    if (!(prefolded & 1)) a = Folded(p, a, 0);
    if (!(prefolded & 2)) b = Folded(p, b, 1);
  }
  if (R == kEq && p.PartialMatch())
    st.result->i = PartialEquals(a, b);
  else
    st.result->i = Holds<R>(CompareBytes(a, b));
}

template <Rel R>
void CompareStr(TExprStep& st) {
  CompareTexts<R>(st, ARG(0).s, ARG(1).s, st.prefolded);
}

// As CompareFoldedAscii, for text compared as it is: always decided.
inline void CompareBytesUpTo(std::string_view a, std::string_view b, std::size_t limit, int& c) {
  const std::size_t na = std::min(a.size(), limit), nb = std::min(b.size(), limit);
  const std::size_t n = std::min(na, nb);
  c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c == 0) c = na < nb ? -1 : (na > nb ? 1 : 0);
}

// The first half of CompareJoined: the first part against the start of `k`. A nonzero `c`
// is the answer for the joined text.
inline bool CompareJoinedHead(std::string_view a, std::string_view k, std::size_t limit, bool fold, int& c) {
  const std::size_t na = std::min(a.size(), limit);
  if (fold) return CompareFoldedAscii(a, k, na, c);
  CompareBytesUpTo(a, k, na, c);
  return true;
}

// Compares the first `limit` bytes of the joined text a + b (folded when `fold`) with those
// of `k`, part by part, so that the joined text is never built: the first part decides
// unless it matches the start of `k`, and the rest of `k` is then compared with the second.
// False (undecided) where folding meets a byte of 0x80 or above.
inline bool CompareJoined(std::string_view a, std::string_view b, std::string_view k, std::size_t limit,
                          bool fold, int& c) {
  if (!CompareJoinedHead(a, k, limit, fold, c)) return false;
  if (c != 0) return true;  // a byte differs, or `k` ends inside the first part
  const std::size_t na = std::min(a.size(), limit);
  k.remove_prefix(na);
  if (fold) return CompareFoldedAscii(b, k, limit - na, c);
  CompareBytesUpTo(b, k, limit - na, c);
  return true;
}

// A concatenation of two texts (arguments 0 and 1) compared with a constant (argument 2,
// folded when case does not count), without building the joined text unless folding meets
// text beyond ASCII or partial matching needs a pattern other than a start.
// A first part that is a variable no other step reads (`st.variable`, case-insensitive
// only) is read from the record when it folds like ASCII, and else loaded here.
template <Rel R>
void CompareConcat(TExprStep& st) {
  const std::string_view b = ARG(1).s, k = ARG(2).s;
  TCustomExpressionParser& p = *st.parser;
  const bool fold = p.CaseInsensitive();
  const bool pattern = R == kEq && p.PartialMatch() && !k.empty() && (k.front() == '*' || k.back() == '*');
  int c;
  std::string_view a;
  if (st.variable == nullptr) {
    a = ARG(0).s;
  } else if (!st.variable->FoldsLikeAscii(*st.record, a)) {
    // Its ASCII start decides when it already differs from the constant there.
    if (!pattern && k.size() >= a.size() && CompareFoldedAscii(a, k, a.size(), c) && c != 0) {
      st.result->i = Holds<R>(c);
      return;
    }
    TExprValue& first = const_cast<TExprValue&>(ARG(0));  // the variable's own slot
    st.variable->Load(*st.record, first);
    a = first.s;
  }
  if (pattern) {
    if (k.front() != '*' &&
        CompareJoined(a, b, k.substr(0, k.size() - 1), k.size() - 1, fold, c)) {
      st.result->i = c == 0;
      return;
    }
  } else if (CompareJoined(a, b, k, std::string_view::npos, fold, c)) {
    st.result->i = Holds<R>(c);
    return;
  }
  std::string& joined = st.result->buf;
  joined.assign(a);
  joined.append(b);
  CompareTexts<R>(st, joined, k, fold ? 2u : 0u);
}
// The lazy form of CompareConcat, for a second part that cannot fail: CompareConcatFirstPart
// runs before the steps that make the second part and CompareConcatSecondPart after them,
// both with CompareConcat's arguments and args[3]. The first part mostly decides alone, and
// the second is then never made. kStart: the constant is a start pattern ("abc*" under
// partial matching), which args[3] holds without its "*"; else args[3] is the constant. (A
// pattern that begins with "*" gets the plain CompareConcat.)

// The second part `b` against the rest of the constant, the first part `a` having matched its
// start as ASCII; false (undecided) where folding meets a byte of 0x80 or above.
template <Rel R, bool kStart>
bool CompareConcatRest(TExprStep& st, std::string_view a, std::string_view b) {
  const std::string_view start = ARG(3).s;
  const std::size_t limit = kStart ? start.size() : std::string_view::npos;
  const std::size_t na = std::min(a.size(), limit);
  int c;
  if (st.parser->CaseInsensitive()) {
    if (!CompareFoldedAscii(b, start.substr(na), limit - na, c)) return false;
  } else {
    CompareBytesUpTo(b, start.substr(na), limit - na, c);
  }
  st.result->i = kStart ? c == 0 : Holds<R>(c);
  return true;
}

// Where the first part decides, gives the answer and skips to past CompareConcatSecondPart.
// Else it leaves that step, in the result, the first part if it matched the start of the
// constant as ASCII (result 1), or nothing (result 0: all of CompareConcat's work is left).
// A second part that is a lone variable (`st.second`) it loads itself, into args[1], and
// finishes with where it can.
template <Rel R, bool kStart>
void CompareConcatFirstPart(TExprStep& st) {
  st.next = st.skip;
  const std::string_view start = ARG(3).s;
  std::string_view a;
  int c;
  bool matched = false;
  if (st.variable == nullptr || st.variable->FoldsLikeAscii(*st.record, a)) {
    if (st.variable == nullptr) a = ARG(0).s;
    if (CompareJoinedHead(a, start, kStart ? start.size() : std::string_view::npos, st.parser->CaseInsensitive(), c)) {
      if (c != 0) {
        st.result->i = kStart ? 0 : Holds<R>(c);
        return;
      }
      matched = true;
    }
  } else if (!kStart && start.size() >= a.size() && CompareFoldedAscii(a, start, a.size(), c) && c != 0) {
    // Its ASCII start decides when it already differs from the constant there.
    st.result->i = Holds<R>(c);
    return;
  }
  if (st.second != nullptr) {
    TExprValue& b = const_cast<TExprValue&>(ARG(1));  // the variable's own slot
    st.second->Load(*st.record, b);
    if (matched && CompareConcatRest<R, kStart>(st, a, b.s)) return;
  }
  st.result->i = matched;
  st.result->s = a;
  st.next = 1;
}

template <Rel R, bool kStart>
void CompareConcatSecondPart(TExprStep& st) {
  const bool done = st.result->i != 0 && CompareConcatRest<R, kStart>(st, st.result->s, ARG(1).s);
  st.result->s = {};
  if (!done) CompareConcat<R>(st);
}
constexpr TExprFunc kCompareStr[] = {CompareStr<kEq>, CompareStr<kLt>, CompareStr<kGt>,
                                     CompareStr<kLe>, CompareStr<kGe>, CompareStr<kNe>};
constexpr TExprFunc kCompareConcat[] = {CompareConcat<kEq>, CompareConcat<kLt>, CompareConcat<kGt>,
                                        CompareConcat<kLe>, CompareConcat<kGe>, CompareConcat<kNe>};
template <bool kStart>
constexpr TExprFunc kCompareConcatFirstPart[] = {
    CompareConcatFirstPart<kEq, kStart>, CompareConcatFirstPart<kLt, kStart>, CompareConcatFirstPart<kGt, kStart>,
    CompareConcatFirstPart<kLe, kStart>, CompareConcatFirstPart<kGe, kStart>, CompareConcatFirstPart<kNe, kStart>};
template <bool kStart>
constexpr TExprFunc kCompareConcatSecondPart[] = {
    CompareConcatSecondPart<kEq, kStart>, CompareConcatSecondPart<kLt, kStart>, CompareConcatSecondPart<kGt, kStart>,
    CompareConcatSecondPart<kLe, kStart>, CompareConcatSecondPart<kGe, kStart>, CompareConcatSecondPart<kNe, kStart>};

void Not(TExprStep& st) { st.result->i = !ARG(0).i; }
bool IsNumberComparison(TExprFunc f) {
  return f == CompareNum<kEq> || f == CompareNum<kLt> || f == CompareNum<kGt> || f == CompareNum<kLe> ||
         f == CompareNum<kGe> || f == CompareNum<kNe>;
}
// Evaluated between the arguments of AND and OR: the first argument may settle the result.
void SkipIfFalse(TExprStep& st) {
  st.result->i = ARG(0).i != 0;
  st.next = st.result->i ? 1 : st.skip;
}
void SkipIfTrue(TExprStep& st) {
  st.result->i = ARG(0).i != 0;
  st.next = st.result->i ? st.skip : 1;
}
void LoadVariable(TExprStep& st) { st.variable->Load(*st.record, *st.result); }
void And(TExprStep& st) { st.result->i = ARG(0).i && ARG(1).i; }
void Or(TExprStep& st) { st.result->i = ARG(0).i || ARG(1).i; }
// AND and OR whose second part is a variable that cannot fail, loaded only when the first
// part leaves the result open: one step instead of a skip, a load and the operator. The
// variable is loaded into the result, which nothing reads before this step has run.
void AndLoad(TExprStep& st) {
  if (ARG(0).i == 0) {
    st.result->i = 0;
    return;
  }
  st.variable->Load(*st.record, *st.result);
  st.result->i = st.result->i != 0;
}
void OrLoad(TExprStep& st) {
  if (ARG(0).i != 0) {
    st.result->i = 1;
    return;
  }
  st.variable->Load(*st.record, *st.result);
  st.result->i = st.result->i != 0;
}

inline int Clamp(std::int64_t v, int lo, int hi) {
  return static_cast<int>(v < lo ? lo : (v > hi ? hi : v));
}
constexpr int kMaxStrWidth = 255;
// A double holds 17 significant decimal digits; the digits printf finds beyond them describe
// the binary fraction, not the number the user meant.
constexpr int kSignificantDigits = 17;

void AppendFixed(std::string& out, double v, int decimals) {
  if (std::isnan(v)) {
    out += "NAN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-INF" : "INF";
    return;
  }
  char buf[512];
  if (std::fabs(v) >= 1e18) {
    // More integer digits than the fixed form carries: exponent notation, with at least
    // (decimals, at most 4) exponent digits.
    std::snprintf(buf, sizeof buf, "%.*E", kSignificantDigits - 1, v);
    std::string_view s(buf);
    const std::size_t e = s.find('E');
    out.append(s.substr(0, e + 2));  // mantissa, "E" and the sign
    std::string_view digits = s.substr(e + 2);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    const std::size_t min_digits = static_cast<std::size_t>(std::clamp(decimals, 1, 4));
    if (digits.size() < min_digits) out.append(min_digits - digits.size(), '0');
    out.append(digits);
    return;
  }
  // Rounded half away from zero on the decimal digits, as xBase programs round; printf
  // alone would round an exact tie such as 2.5 to even. The extra digits printed first make
  // the tie visible.
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals + 25, std::fabs(v));
  const std::string_view full(buf, static_cast<std::size_t>(n));
  const std::size_t point = full.find('.');
  std::string digits(full.substr(0, decimals == 0 ? point : point + 1 + static_cast<std::size_t>(decimals)));
  if (full[point + 1 + static_cast<std::size_t>(decimals)] >= '5') {
    std::size_t k = digits.size();
    bool carry = true;
    while (carry && k > 0) {
      char& c = digits[--k];
      if (c == '.') continue;
      c = c == '9' ? '0' : static_cast<char>(c + 1);
      carry = c == '0';
    }
    if (carry) digits.insert(digits.begin(), '1');
  }
  int significant = 0;
  bool all_zero = true;
  for (char& c : digits) {
    if (c < '0' || c > '9') continue;
    if ((significant > 0 || c != '0') && ++significant > kSignificantDigits) c = '0';
    if (c != '0') all_zero = false;
  }
  // A value that rounds to zero has no sign.
  if (v < 0 && !all_zero) out.push_back('-');
  out.append(digits);
}

void PutAligned(TExprValue& r, std::string_view text, int width) {
  r.buf.clear();
  const std::size_t w = static_cast<std::size_t>(width);
  if (text.size() >= w) {
    r.buf.assign(text.substr(0, w));
  } else {
    r.buf.assign(w - text.size(), ' ');
    r.buf.append(text);
  }
  r.s = r.buf;
}

void StrFloatValue(TExprStep& st, double v) {
  const int width = st.arg_count >= 2 ? Clamp(ARG(1).i, 1, kMaxStrWidth)
                                      : (st.parser->XBaseStr() ? 10 : 18);
  const int decimals = st.arg_count >= 3 ? Clamp(ARG(2).i, 0, kMaxStrWidth) : 0;
  std::string text;
  AppendFixed(text, v, decimals);
  PutAligned(*st.result, text, width);
}

void StrF(TExprStep& st) { StrFloatValue(st, ARG(0).f); }

}  // namespace

void StrOfInteger(std::int64_t v, std::int64_t width, std::int64_t decimals, bool xbase, TExprValue& r) {
  char text[24 + 1 + kMaxStrWidth];
  if (xbase) {
    // Formatted as any number is, but from the exact digits: a large integer has more of
    // them than a double keeps.
    char* end = std::to_chars(text, text + 24, v).ptr;
    if (decimals > 0) {
      *end++ = '.';
      end = std::fill_n(end, Clamp(decimals, 0, kMaxStrWidth), '0');
    }
    PutAligned(r, std::string_view(text, static_cast<std::size_t>(end - text)), Clamp(width, 1, kMaxStrWidth));
    return;
  }
  const std::size_t w = static_cast<std::size_t>(Clamp(width, 1, kMaxStrWidth));
  std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  r.buf.resize(w);
  char* d = r.buf.data();
  std::size_t pos = w;
  // Digits beyond the width are lost from the left, and a negative number that fills the
  // width gives its leading digit to the sign, as numbers are written into table fields.
  do {
    d[--pos] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 && pos > 0);
  if (v < 0) d[pos == 0 ? 0 : --pos] = '-';
  while (pos > 0) d[--pos] = ' ';
  if (decimals > 0) {
    r.buf.push_back('.');
    r.buf.append(static_cast<std::size_t>(Clamp(decimals, 0, kMaxStrWidth)), '0');
  }
  r.s = r.buf;
}

namespace {

// Integers and large integers.
void StrI(TExprStep& st) {
  const std::int64_t v = ARG(0).i;
  TExprValue& r = *st.result;
  const bool xbase = st.parser->XBaseStr();
  if (st.arg_count == 1 && !xbase) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    r.buf.assign(text, static_cast<std::size_t>(end - text));
    r.s = r.buf;
    return;
  }
  StrOfInteger(v, st.arg_count >= 2 ? ARG(1).i : 10, st.arg_count >= 3 ? ARG(2).i : 0, xbase, r);
}

void Dtos(TExprStep& st) {
  TExprValue& r = *st.result;
  r.buf.resize(8);
  DtosText(ARG(0).f, r.buf.data());
  r.s = r.buf;
}

void Substr(TExprStep& st) {
  const std::string_view s = ARG(0).s;
  const std::int64_t start = ARG(1).i < 1 ? 1 : ARG(1).i;
  const std::int64_t count = ARG(2).i < 0 ? 0 : ARG(2).i;
  const TExprTextRules& rules = st.parser->TextRules();
  TExprValue& r = *st.result;
  const std::size_t skip = rules.PrefixBytes(s, static_cast<std::size_t>(start - 1));
  const std::string_view rest = s.substr(skip);
  r.buf.assign(rest.substr(0, rules.PrefixBytes(rest, static_cast<std::size_t>(count))));
  r.s = r.buf;
}

void Upper(TExprStep& st) {
  TExprValue& r = *st.result;
  if (!AsciiUppered(ARG(0).s, r.buf)) {
    r.buf.clear();
    st.parser->TextRules().AppendUpper(r.buf, ARG(0).s);
  }
  r.s = r.buf;
}

void Lower(TExprStep& st) {
  TExprValue& r = *st.result;
  if (!AsciiLowered(ARG(0).s, r.buf)) {
    r.buf.clear();
    st.parser->TextRules().AppendLower(r.buf, ARG(0).s);
  }
  r.s = r.buf;
}

#undef ARG

std::string UpperAscii(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

// ---- compiled form ----------------------------------------------------------------------

struct TCustomExpressionParser::Program {
  std::deque<TExprValue> slots;
  std::vector<TExprStep> steps;
  std::vector<std::unique_ptr<TExprVariable>> variables;
  std::vector<TExprValue*> variable_slots;
  std::map<std::string, int> variable_index;  // upper-case name
  // The variables loaded before the steps run, with their values; a variable that only a
  // part left out by AND or OR reads is loaded by a step of that part.
  std::vector<std::pair<TExprVariable*, TExprValue*>> loads;
  const char* record = nullptr;  // while evaluating
  TExprValue* result = nullptr;
  TExprVariable* single = nullptr;

  TExprValue& NewSlot(ET type) {
    TExprValue& v = slots.emplace_back();
    v.type = type;
    return v;
  }
};

struct TCustomExpressionParser::Token {
  enum Kind { kConstant, kVariable, kWord, kOpen, kClose, kComma } kind = kConstant;
  std::string text;  // as written
  const std::vector<const TExprWord*>* words = nullptr;
  TExprValue* slot = nullptr;  // constants and variables

  bool IsOperand() const { return kind == kConstant || kind == kVariable; }
  bool IsOperator() const { return kind == kWord && words->front()->is_operator; }
};

struct TCustomExpressionParser::Node {
  ET type = ET::etInteger;
  bool has_variable = false;
  const TExprWord* word = nullptr;  // a function or operator node
  std::vector<std::unique_ptr<Node>> args;
  TExprValue* slot = nullptr;       // a constant or variable
  TExprVariable* variable = nullptr;
  bool applied = false;             // a variable that stands for a function of another
};

class TCustomExpressionParser::Compiler {
 public:
  Compiler(TCustomExpressionParser& parser, Program& prog) : p_(parser), prog_(prog) {}

  void Run(std::string_view text) {
    Tokenize(text);
    Check();
    MatchBrackets();
    std::unique_ptr<Node> root = Build(0, tokens_.size(), 0);
    prog_.result = Emit(*root, prog_.steps);
    if (root->variable != nullptr && !root->applied) prog_.single = root->variable;
  }

 private:
  // ---- tokens ----
  void Tokenize(std::string_view t) {
    std::size_t i = 0;
    const std::size_t n = t.size();
    while (i < n) {
      const char c = t[i];
      if (static_cast<unsigned char>(c) <= ' ') {
        ++i;
        continue;
      }
      const std::size_t start = i;
      Token tk;
      if (c == '$' && i + 1 < n && IsHex(t[i + 1])) {
        std::size_t j = i + 1;
        while (j < n && IsHex(t[j])) ++j;
        std::uint64_t v = 0;
        const auto [ptr, ec] = std::from_chars(t.data() + i + 1, t.data() + j, v, 16);
        // Up to eight hex digits: the 32-bit pattern, so $FFFFFFFF is -1.
        if (ec != std::errc() || ptr != t.data() + j || v > 0xFFFFFFFFull)
          Fail(ParserFormat(msg::kNotAnInteger, std::string(t.substr(i, j - i)).c_str()));
        tk.kind = Token::kConstant;
        tk.slot = &prog_.NewSlot(ET::etInteger);
        tk.slot->i = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        i = j;
      } else if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(t[i + 1]))) {
        std::size_t j = i;
        while (j < n && IsDigit(t[j])) ++j;
        bool has_point = false;
        if (j < n && t[j] == '.') {
          has_point = true;
          ++j;
          while (j < n && IsDigit(t[j])) ++j;
        }
        if (j < n && t[j] == 'e') {
          std::size_t k = j + 1;
          if (k < n && (t[k] == '+' || t[k] == '-')) ++k;
          if (k < n && IsDigit(t[k])) {
            j = k;
            while (j < n && IsDigit(t[j])) ++j;
          }
        }
        const std::string_view num = t.substr(i, j - i);
        tk.kind = Token::kConstant;
        if (has_point) {
          double v = 0;
          const auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
          if (ec != std::errc() || ptr != num.data() + num.size())
            Fail(ParserFormat(msg::kNotAFloat, std::string(num).c_str()));
          tk.slot = &prog_.NewSlot(ET::etFloat);
          tk.slot->f = v;
        } else {
          std::int32_t v = 0;
          const auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
          if (ec != std::errc() || ptr != num.data() + num.size())
            Fail(ParserFormat(msg::kNotAnInteger, std::string(num).c_str()));
          tk.slot = &prog_.NewSlot(ET::etInteger);
          tk.slot->i = v;
        }
        i = j;
      } else if (c == '\'' || c == '"') {
        const std::size_t close = t.find(c, i + 1);
        const std::size_t end = close == std::string_view::npos ? n : close;
        tk.kind = Token::kConstant;
        tk.slot = &prog_.NewSlot(ET::etString);
        tk.slot->SetString(p_.ConstantText(t.substr(i + 1, end - i - 1)));
        i = close == std::string_view::npos ? n : close + 1;
      } else {
        std::size_t j = i + 1;
        if (IsNameStart(c) || c == '$') {
          while (j < n && IsNameChar(t[j])) ++j;
        } else if (c == '<' || c == '>' || c == '=') {
          if (j < n && (t[j] == '<' || t[j] == '=' || t[j] == '>')) ++j;
        } else if (c == '!' || c == ':') {
          if (j < n && t[j] == '=') ++j;
        } else if (c == '&' || c == '|') {
          if (j < n && (t[j] == '&' || t[j] == '|')) ++j;
        } else if (c == '+' || c == '-') {
          if (j < n && (t[j] == '+' || t[j] == '-') && p_.FindWords(t.substr(i, 2)) != nullptr) ++j;
        } else if (static_cast<unsigned char>(c) >= 0xC0) {
          // A whole UTF-8 character, so that a message quoting it stays readable.
          while (j < n && (static_cast<unsigned char>(t[j]) & 0xC0) == 0x80) ++j;
        }
        const std::string_view word = t.substr(i, j - i);
        i = j;
        if (word == "(") tk.kind = Token::kOpen;
        else if (word == ")") tk.kind = Token::kClose;
        else if (word == ",") tk.kind = Token::kComma;
        else if (const auto* words = p_.FindWords(word)) {
          tk.kind = Token::kWord;
          tk.words = words;
        } else {
          tk.kind = Token::kVariable;
          tk.slot = Variable(word);
        }
      }
      tk.text.assign(t.substr(start, i - start));
      tokens_.push_back(std::move(tk));
    }
  }

  TExprValue* Variable(std::string_view name) {
    const std::string key = UpperAscii(name);
    auto it = prog_.variable_index.find(key);
    if (it == prog_.variable_index.end()) {
      std::unique_ptr<TExprVariable> v = p_.CreateVariable(name);
      if (!v) p_.UnknownName(name);
      it = prog_.variable_index.emplace(key, static_cast<int>(prog_.variables.size())).first;
      AddVariable(std::move(v));
    }
    return prog_.variable_slots[static_cast<std::size_t>(it->second)];
  }

  TExprValue& AddVariable(std::unique_ptr<TExprVariable> v) {
    TExprValue& slot = prog_.NewSlot(v->Type());
    prog_.variables.push_back(std::move(v));
    prog_.variable_slots.push_back(&slot);
    return slot;
  }

  TExprVariable* VariableOf(const TExprValue* slot) const {
    for (std::size_t k = 0; k < prog_.variable_slots.size(); ++k)
      if (prog_.variable_slots[k] == slot) return prog_.variables[k].get();
    return nullptr;
  }

  void Check() {
    int depth = 0;
    for (std::size_t k = 0; k < tokens_.size(); ++k) {
      const Token& tk = tokens_[k];
      const Token* next = k + 1 < tokens_.size() ? &tokens_[k + 1] : nullptr;
      if (tk.kind == Token::kOpen && ++depth > kMaxNesting) Fail(msg::kNestedTooDeeply);
      if (tk.kind == Token::kClose && --depth < 0) Fail(msg::kUnequalBrackets);
      if (tk.IsOperand() && next != nullptr && next->IsOperand())
        Fail(ParserFormat(msg::kMissingOperatorBetween, tk.text.c_str(), next->text.c_str()));
      if (tk.kind == Token::kOpen && next == nullptr) Fail(msg::kMissingClosingBracket);
      if (tk.kind == Token::kClose && next != nullptr && next->kind == Token::kOpen)
        Fail(msg::kMissingOperatorBrackets);
      if (tk.kind == Token::kClose && next != nullptr && next->IsOperand())
        Fail(msg::kMissingOperatorAfterBracket);
      if (tk.IsOperand() && next != nullptr && next->kind == Token::kOpen)
        Fail(msg::kMissingOperatorBeforeBracket);
    }
    if (depth != 0) Fail(msg::kUnequalBrackets);
  }

  void MatchBrackets() {
    match_.assign(tokens_.size(), 0);
    std::vector<std::size_t> open;
    for (std::size_t k = 0; k < tokens_.size(); ++k) {
      if (tokens_[k].kind == Token::kOpen) open.push_back(k);
      if (tokens_[k].kind == Token::kClose) {
        match_[open.back()] = k;
        open.pop_back();
      }
    }
  }

  // ---- tree ----
  std::unique_ptr<Node> Build(std::size_t lo, std::size_t hi, int depth) {
    if (depth > kMaxNesting) Fail(msg::kNestedTooDeeply);
    while (hi - lo >= 2 && tokens_[lo].kind == Token::kOpen && match_[lo] == hi - 1) {
      ++lo;
      --hi;
    }
    if (lo >= hi) Fail(msg::kOperatorFunctionMissing);

    // The loosest operator outside brackets becomes the node. Of equal binary ones the last
    // is taken, so they group from the left; a prefix operator (NOT) is taken first.
    std::size_t best = hi;
    int best_priority = -1;
    for (std::size_t k = lo; k < hi; ++k) {
      const Token& tk = tokens_[k];
      if (tk.kind == Token::kOpen) {
        k = match_[k];
        continue;
      }
      if (!tk.IsOperator()) continue;
      const TExprWord& w = *tk.words->front();
      const bool prefix = w.signature.size() == 1;
      if (w.priority > best_priority || (w.priority == best_priority && !prefix)) {
        best = k;
        best_priority = w.priority;
      }
    }

    auto node = std::make_unique<Node>();
    if (best < hi) {
      if (best > lo) node->args.push_back(Build(lo, best, depth + 1));
      if (best + 1 < hi) node->args.push_back(Build(best + 1, hi, depth + 1));
      Resolve(*node, *tokens_[best].words);
      return node;
    }

    const Token& first = tokens_[lo];
    if (hi - lo == 1) {
      if (first.IsOperand()) {
        node->type = first.slot->type;
        node->slot = first.slot;
        node->variable = first.kind == Token::kVariable ? VariableOf(first.slot) : nullptr;
        node->has_variable = node->variable != nullptr;
        return node;
      }
      if (first.kind == Token::kWord) {
        Resolve(*node, *first.words);
        return node;
      }
      Fail(msg::kOperatorFunctionMissing);
    }
    if (tokens_[lo + 1].kind == Token::kOpen && match_[lo + 1] == hi - 1) {
      if (first.kind == Token::kVariable) Fail(msg::kNoFunction);
      if (first.kind != Token::kWord) Fail(msg::kOperatorFunctionMissing);
      std::size_t arg_lo = lo + 2;
      const std::size_t end = hi - 1;
      if (arg_lo < end) {
        for (std::size_t k = arg_lo; k <= end; ++k) {
          if (k < end && tokens_[k].kind == Token::kOpen) {
            k = match_[k];
            continue;
          }
          if (k == end || tokens_[k].kind == Token::kComma) {
            if (k == arg_lo) Fail(msg::kOperatorFunctionMissing);
            node->args.push_back(Build(arg_lo, k, depth + 1));
            arg_lo = k + 1;
          }
        }
      }
      Resolve(*node, *first.words);
      return node;
    }
    Fail(msg::kOperatorFunctionMissing);
  }

  void Resolve(Node& node, const std::vector<const TExprWord*>& candidates) {
    const std::size_t argc = node.args.size();
    bool all_few = true, all_many = true;
    for (const TExprWord* w : candidates) {
      const bool few = argc < static_cast<std::size_t>(w->min_args);
      const bool many = argc > w->signature.size();
      all_few = all_few && few;
      all_many = all_many && many;
      if (few || many) continue;
      bool fits = true;
      for (std::size_t k = 0; k < argc && fits; ++k)
        fits = ExpressionTypeLetter(node.args[k]->type) == w->signature[k];
      if (!fits) continue;
      node.word = w;
      node.type = w->result;
      break;
    }
    if (node.word == nullptr) {
      if (all_few) Fail(msg::kTooFewArguments);
      if (all_many) Fail(msg::kTooManyArguments);
      Fail(msg::kArgumentTypeMismatch);
    }
    for (const auto& a : node.args) node.has_variable = node.has_variable || a->has_variable;
    if (node.args.size() >= 1 && node.args[0]->variable != nullptr) {
      std::unique_ptr<TExprVariable> applied;
      const Node* other = node.args.size() == 2 ? node.args[1].get() : nullptr;
      const bool constant = other != nullptr && other->slot != nullptr && other->variable == nullptr;
      if (argc == 1 && (!node.word->is_operator || node.word->func == Not))
        applied = node.args[0]->variable->Applied(*node.word);
      else if (argc >= 2 && !node.word->is_operator && OnlyConstantsAfterFirst(node))
        applied = node.args[0]->variable->AppliedWith(*node.word, ConstantsAfterFirst(node), p_);
      else if (node.word->folds_case && constant)
        applied = node.args[0]->variable->ComparedWith(*node.word, other->slot->s, p_);
      else if (IsNumberComparison(node.word->func) && constant)
        applied = node.args[0]->variable->ComparedWithNumber(*node.word, *other->slot);
      if (applied && applied->Type() == node.type) {
        node.variable = applied.get();
        node.slot = &AddVariable(std::move(applied));
        node.applied = true;
        node.word = nullptr;
        node.args.clear();
        return;
      }
    }
    if (!node.has_variable &&
        (node.type == ET::etString || node.type == ET::etBoolean || node.type == ET::etFloat))
      Fold(node);
  }

  static bool OnlyConstantsAfterFirst(const Node& node) {
    return std::all_of(node.args.begin() + 1, node.args.end(),
                       [](const auto& a) { return a->slot != nullptr && a->variable == nullptr; });
  }
  static std::vector<const TExprValue*> ConstantsAfterFirst(const Node& node) {
    std::vector<const TExprValue*> values;
    for (std::size_t k = 1; k < node.args.size(); ++k) values.push_back(node.args[k]->slot);
    return values;
  }

  // Evaluates a subtree without variables once and keeps only its value.
  void Fold(Node& node) {
    std::vector<TExprStep> steps;
    const TExprValue* value = Emit(node, steps);
    RunSteps(steps.data(), steps.size());
    TExprValue& c = prog_.NewSlot(node.type);
    c.Assign(*value);
    node.args.clear();
    node.word = nullptr;
    node.slot = &c;
  }

  // ---- steps ----
  // Whether evaluating the subtree can raise an error: an integer division, or a variable
  // that may fail to read.
  static bool MayFail(const Node& node) {
    if (node.slot != nullptr) return node.variable != nullptr && node.variable->MayFail();
    if (node.word->func == DivI || node.word->func == DivL) return true;
    for (const auto& a : node.args)
      if (MayFail(*a)) return true;
    return false;
  }

  // A variable's value is loaded once, before it is first read: with the other loads before
  // any step, or by a step inside a part that AND or OR may leave out.
  void Use(const Node& node, std::vector<TExprStep>& steps) {
    if (std::find(loaded_.begin(), loaded_.end(), node.slot) != loaded_.end()) return;
    loaded_.push_back(node.slot);
    if (skippable_ == 0) {
      prog_.loads.emplace_back(node.variable, node.slot);
      return;
    }
    TExprStep st;
    st.func = LoadVariable;
    st.variable = node.variable;
    st.record = &prog_.record;
    st.result = node.slot;
    st.parser = &p_;
    steps.push_back(st);
  }

  // Emits a part that a step before it may leave out: the variables it reads are loaded by
  // steps of its own, and count as not loaded after it.
  TExprValue* EmitSkippable(const Node& node, std::vector<TExprStep>& steps) {
    const std::vector<const TExprValue*> loaded = loaded_;
    ++skippable_;
    TExprValue* value = Emit(node, steps);
    --skippable_;
    loaded_ = loaded;
    return value;
  }

  TExprValue* Emit(const Node& node, std::vector<TExprStep>& steps) {
    if (node.slot != nullptr) {
      if (node.variable != nullptr) Use(node, steps);
      return node.slot;
    }
    TExprStep st;
    st.func = node.word->func;
    st.arg_count = static_cast<int>(node.args.size());
    st.result = &prog_.NewSlot(node.type);
    st.parser = &p_;
    if (EmitConcatComparison(node, st, steps)) return st.result;
    const bool short_circuit = (st.func == And || st.func == Or) && !MayFail(*node.args[1]);
    for (std::size_t k = 0; k < node.args.size(); ++k) {
      const Node& arg = *node.args[k];
      if (k == 1 && short_circuit && arg.slot != nullptr) {
        // A constant or a variable: nothing to leave out but the variable's load.
        if (arg.variable != nullptr &&
            std::find(loaded_.begin(), loaded_.end(), arg.slot) == loaded_.end()) {
          const bool is_or = st.func == Or;
          st.func = is_or ? OrLoad : AndLoad;
          st.arg_count = 1;
          st.variable = arg.variable;
          st.record = &prog_.record;
          // The first part an integer comparison just emitted, whose result only this step
          // reads: it is done here, one step fewer.
          if (!steps.empty() && steps.back().result == st.args[0]) {
            for (int r = 0; r < 6; ++r) {
              if (steps.back().func != kCompareInt[r]) continue;
              st.func = kCompareIntThenLoad[is_or][r];
              st.args[0] = steps.back().args[0];
              st.args[1] = steps.back().args[1];
              st.arg_count = 2;
              steps.pop_back();
              break;
            }
          }
          break;
        }
        st.args[1] = arg.slot;
        continue;
      }
      if (k == 1 && short_circuit) {
        TExprStep skip;
        skip.func = st.func == And ? SkipIfFalse : SkipIfTrue;
        skip.args[0] = st.args[0];
        skip.arg_count = 1;
        skip.result = st.result;
        skip.parser = &p_;
        const std::size_t at = steps.size();
        steps.push_back(skip);
        st.args[1] = EmitSkippable(arg, steps);
        steps[at].skip = static_cast<int>(steps.size() - at + 1);  // past the AND or OR too
        continue;
      }
      st.args[k] = Emit(arg, steps);
      if (node.word->folds_case && p_.CaseInsensitive() && arg.slot != nullptr &&
          arg.variable == nullptr && arg.type == ET::etString) {
        TExprValue& folded = prog_.NewSlot(ET::etString);
        p_.TextRules().AppendFolded(folded.buf, arg.slot->s);
        folded.s = folded.buf;
        st.args[k] = &folded;
        st.prefolded |= 1u << k;
      }
    }
    Specialise(node, st);
    // The quotient just emitted, which only this product reads, is divided here.
    if ((st.func == MulI || st.func == MulL) && !steps.empty() && steps.back().result == st.args[0] &&
        node.args[1]->slot != nullptr && node.args[1]->variable == nullptr &&
        ((st.func == MulI && steps.back().func == DivIShift) || (st.func == MulL && steps.back().func == DivLShift))) {
      st.shift = steps.back().shift;
      st.args[0] = steps.back().args[0];
      st.func = st.func == MulI ? DivIShiftMul : DivLShiftMul;
      steps.pop_back();
    }
    steps.push_back(st);
    return st.result;
  }

  // A concatenation compared with a constant text is one step that compares the parts
  // where they fall in the constant.
  bool EmitConcatComparison(const Node& node, TExprStep& st, std::vector<TExprStep>& steps) {
    int rel = 0;
    while (rel < 6 && st.func != kCompareStr[rel]) ++rel;
    if (rel == 6) return false;
    const Node& joined = *node.args[0];
    const Node& constant = *node.args[1];
    if (joined.word == nullptr || joined.word->func != Concat || joined.args.size() != 2 ||
        constant.slot == nullptr || constant.variable != nullptr)
      return false;
    st.func = kCompareConcat[rel];
    st.arg_count = 3;
    const Node& first = *joined.args[0];
    // Only a variable that cannot fail, so that no error comes sooner or later than it did.
    if (p_.CaseInsensitive() && first.variable != nullptr && !first.variable->MayFail() &&
        std::find(loaded_.begin(), loaded_.end(), first.slot) == loaded_.end()) {
      st.variable = first.variable;
      st.record = &prog_.record;
      st.args[0] = first.slot;
    } else {
      st.args[0] = Emit(first, steps);
    }
    st.args[2] = constant.slot;
    if (p_.CaseInsensitive()) {
      TExprValue& folded = prog_.NewSlot(ET::etString);
      p_.TextRules().AppendFolded(folded.buf, constant.slot->s);
      folded.s = folded.buf;
      st.args[2] = &folded;
    }
    // A second part with steps of its own (a variable to load, a function) is made only when
    // the first part leaves the answer open; only one that cannot fail, so that no error is
    // left out. A pattern that begins with "*" needs the whole joined text anyway.
    const Node& second = *joined.args[1];
    const std::string_view k = st.args[2]->s;
    const bool partial = rel == 0 && p_.PartialMatch() && !k.empty();
    const bool lazy = !(partial && k.front() == '*') && !MayFail(second) &&
                      !(second.slot != nullptr && second.variable == nullptr);
    if (!lazy) {
      st.args[1] = Emit(second, steps);
      steps.push_back(st);
      return true;
    }
    const bool start_pattern = partial && k.back() == '*';
    st.args[3] = st.args[2];
    if (start_pattern) {
      TExprValue& start = prog_.NewSlot(ET::etString);
      start.SetString(k.substr(0, k.size() - 1));
      st.args[3] = &start;
    }
    st.arg_count = 4;
    TExprStep first_part = st;
    first_part.func = start_pattern ? kCompareConcatFirstPart<true>[rel] : kCompareConcatFirstPart<false>[rel];
    st.func = start_pattern ? kCompareConcatSecondPart<true>[rel] : kCompareConcatSecondPart<false>[rel];
    const std::size_t at = steps.size();
    if (second.variable != nullptr && std::find(loaded_.begin(), loaded_.end(), second.slot) == loaded_.end()) {
      // A lone variable: the first step loads it when it counts.
      first_part.second = second.variable;
      first_part.record = &prog_.record;
      first_part.args[1] = st.args[1] = second.slot;
      steps.push_back(first_part);
    } else {
      steps.push_back(first_part);
      st.args[1] = EmitSkippable(second, steps);
    }
    steps.push_back(st);
    steps[at].skip = static_cast<int>(steps.size() - at);  // past CompareConcatSecondPart too
    return true;
  }

  // A routine for what the compile knows of the arguments: their types, a constant divisor.
  static void Specialise(const Node& node, TExprStep& st) {
    if ((st.func == DivI || st.func == DivL) && node.args[1]->slot != nullptr &&
        node.args[1]->variable == nullptr) {
      const std::int64_t b = node.args[1]->slot->i;
      if (b > 0 && (b & (b - 1)) == 0) {
        st.shift = std::countr_zero(static_cast<std::uint64_t>(b));
        st.func = st.func == DivI ? DivIShift : DivLShift;
      }
      return;
    }
    if (IsNumberComparison(st.func) && node.args[0]->type != ET::etFloat && node.args[1]->type != ET::etFloat) {
      static constexpr TExprFunc kNumber[] = {CompareNum<kEq>, CompareNum<kLt>, CompareNum<kGt>,
                                              CompareNum<kLe>, CompareNum<kGe>, CompareNum<kNe>};
      for (int k = 0; k < 6; ++k)
        if (st.func == kNumber[k]) st.func = kCompareInt[k];
    }
  }

  std::vector<const TExprValue*> loaded_;  // variables loaded on every way to this point
  int skippable_ = 0;                       // depth inside parts AND or OR may leave out
  TCustomExpressionParser& p_;
  Program& prog_;
  std::vector<Token> tokens_;
  std::vector<std::size_t> match_;
};

// ---- parser -----------------------------------------------------------------------------

TCustomExpressionParser::TCustomExpressionParser() : rules_(TExprTextRules::Utf8()) {
  const auto def = [this](std::string name, std::string sig, ET result, TExprFunc f,
                          int priority, bool folds_case = false) {
    TExprWord w;
    w.name = std::move(name);
    w.min_args = static_cast<int>(sig.size());
    w.signature = std::move(sig);
    w.result = result;
    w.func = f;
    w.is_operator = true;
    w.priority = priority;
    w.folds_case = folds_case;
    DefineWord(std::move(w));
  };
  struct Arith {
    const char* name;
    int priority;
    TExprFunc i, l, f;
  };
  for (const Arith& a : {Arith{"*", 30, MulI, MulL, MulF}, Arith{"/", 30, DivI, DivL, DivF},
                         Arith{"+", 40, AddI, AddL, AddF}, Arith{"-", 40, SubI, SubL, SubF}}) {
    for (const char* sig : {"FF", "FI", "IF", "FL", "LF"}) def(a.name, sig, ET::etFloat, a.f, a.priority);
    def(a.name, "II", ET::etInteger, a.i, a.priority);
    for (const char* sig : {"IL", "LI", "LL"}) def(a.name, sig, ET::etLargeInt, a.l, a.priority);
  }
  def("+", "SS", ET::etString, Concat, 40);
  struct Cmp {
    const char* name;
    TExprFunc num, str;
  };
  for (const Cmp& c : {Cmp{"=", CompareNum<kEq>, CompareStr<kEq>},
                       Cmp{"<", CompareNum<kLt>, CompareStr<kLt>},
                       Cmp{">", CompareNum<kGt>, CompareStr<kGt>},
                       Cmp{"<=", CompareNum<kLe>, CompareStr<kLe>},
                       Cmp{">=", CompareNum<kGe>, CompareStr<kGe>},
                       Cmp{"<>", CompareNum<kNe>, CompareStr<kNe>}}) {
    for (const char* sig : {"FF", "FI", "IF", "II", "LL", "LF", "FL", "LI", "IL"})
      def(c.name, sig, ET::etBoolean, c.num, 80);
    def(c.name, "SS", ET::etBoolean, c.str, 80, true);
  }
  def("NOT", "B", ET::etBoolean, Not, 85);
  def("AND", "BB", ET::etBoolean, And, 90);
  def("OR", "BB", ET::etBoolean, Or, 100);

  const auto fn = [this](std::string name, std::string short_name, std::string sig, int min_args,
                         ET result, TExprFunc f) {
    TExprWord w;
    w.name = std::move(name);
    w.short_name = std::move(short_name);
    w.signature = std::move(sig);
    w.min_args = min_args;
    w.result = result;
    w.func = f;
    DefineWord(std::move(w));
  };
  fn("STR", "", "FII", 1, ET::etString, StrF);
  fn("STR", "", "III", 1, ET::etString, StrI);
  // Numeric fields of ten or more digits are large integers; keys written elsewhere use
  // STR on them as on any number.
  fn("STR", "", "LII", 1, ET::etString, StrI);
  fn("DTOS", "", "D", 1, ET::etString, Dtos);
  fn("SUBSTR", "SUBS", "SII", 3, ET::etString, Substr);
  fn("UPPERCASE", "UPPER", "S", 1, ET::etString, Upper);
  fn("LOWERCASE", "LOWER", "S", 1, ET::etString, Lower);
}

TCustomExpressionParser::~TCustomExpressionParser() = default;

void TCustomExpressionParser::DefineWord(TExprWord word) {
  if (word.signature.size() > static_cast<std::size_t>(kMaxExprArgs))
    Fail(msg::kSignatureTooLong);
  const TExprWord& w = words_.emplace_back(std::move(word));
  by_name_[UpperAscii(w.name)].push_back(&w);
  if (!w.short_name.empty()) by_name_[UpperAscii(w.short_name)].push_back(&w);
}

const std::vector<const TExprWord*>* TCustomExpressionParser::FindWords(std::string_view name) const {
  const auto it = by_name_.find(UpperAscii(name));
  return it == by_name_.end() ? nullptr : &it->second;
}

std::unique_ptr<TExprVariable> TCustomExpressionParser::CreateVariable(std::string_view) {
  return nullptr;
}

void TCustomExpressionParser::UnknownName(std::string_view name) {
  Fail(ParserFormat(msg::kUnknownField, std::string(name).c_str()));
}

void TCustomExpressionParser::Parse(std::string_view text) {
  ClearExpression();
  auto prog = std::make_unique<Program>();
  Compiler(*this, *prog).Run(text);
  program_ = std::move(prog);
  expression_.assign(text);
  try {
    AfterCompile();
  } catch (...) {
    ClearExpression();
    throw;
  }
}

void TCustomExpressionParser::ClearExpression() {
  program_.reset();
  expression_.clear();
}

void TCustomExpressionParser::Recompile() {
  if (!program_) return;
  const std::string text = expression_;
  Parse(text);
}

TExpressionType TCustomExpressionParser::ResultType() const {
  return program_ ? program_->result->type : ET::etInteger;
}

const TExprValue& TCustomExpressionParser::Evaluate(const char* record) {
  if (!program_) throw std::logic_error("expression evaluated before a successful parse");
  Program& p = *program_;
  p.record = record;
  for (const auto& [variable, value] : p.loads) variable->Load(record, *value);
  RunSteps(p.steps.data(), p.steps.size());
  return *p.result;
}

TExprVariable* TCustomExpressionParser::SingleVariable() const {
  return program_ ? program_->single : nullptr;
}

std::size_t TCustomExpressionParser::StepCount() const {
  return program_ ? program_->steps.size() : 0;
}

void TCustomExpressionParser::SetCaseInsensitive(bool v) {
  if (case_insensitive_ == v) return;
  case_insensitive_ = v;
  Recompile();
}

void TCustomExpressionParser::SetPartialMatch(bool v) {
  if (partial_match_ == v) return;
  partial_match_ = v;
  Recompile();
}

void TCustomExpressionParser::SetXBaseStr(bool v) {
  if (xbase_str_ == v) return;
  xbase_str_ = v;
  Recompile();
}

void TCustomExpressionParser::SetTextRules(std::shared_ptr<const TExprTextRules> rules) {
  rules_ = rules ? std::move(rules) : TExprTextRules::Utf8();
  Recompile();
}
