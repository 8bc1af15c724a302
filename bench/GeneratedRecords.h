// Records for the export benchmarks, computed from the record number so that memory does not
// grow with the count, the sink that takes the output without keeping it, and the plain
// value texts that hand-written writers of the same bytes use.
#pragma once

#include <sys/resource.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "DataSet.h"
#include "Stream.h"
#include "ValueText.h"

namespace benchdata {

// Ten mixed fields computed from the record number, so memory does not grow with the count.
class GeneratedDataSet : public TDataSet {
 public:
  // Declares the ten fields in the order that the case numbers of GetFieldValue and
  // AppendFieldText follow; only the two text fields get a width (20).
  explicit GeneratedDataSet(std::int64_t n) : n_(n) {
    using enum TFieldType;
    FieldDefs.Add({"ID", ftInteger, 0});
    FieldDefs.Add({"NAME", ftString, 20});
    FieldDefs.Add({"CITY", ftString, 20});
    FieldDefs.Add({"QTY", ftSmallint, 0});
    FieldDefs.Add({"PRICE", ftFloat, 0});
    FieldDefs.Add({"TOTAL", ftCurrency, 0});
    FieldDefs.Add({"ORDERED", ftDate, 0});
    FieldDefs.Add({"STAMP", ftDateTime, 0});
    FieldDefs.Add({"PAID", ftBoolean, 0});
    FieldDefs.Add({"BIGNUM", ftLargeint, 0});
  }
  // The count is the constructor's argument: no record is stored, and each value is computed from
  // the current position.
  std::int64_t RecordCount() const override { return n_; }

  // Record 0 and every seventh record after it hold a comma and quotes, so that CSV writers must
  // quote and double them.
  static const char* City(std::int64_t i) { return i % 7 == 0 ? "Paris, \"Left\" bank" : "Berlin"; }
  // Quarters from 0 to 2499.75 are exact binary fractions, so their shortest text is short: i = 10
  // gives 2.5.
  static double Price(std::int64_t i) { return static_cast<double>(i % 10000) / 4.0; }
  // Seconds into a day: i = 100 gives 3700, that is 1:01:40.
  static std::int64_t Seconds(std::int64_t i) { return (i * 37) % 86400; }
  static double Day(std::int64_t i) { return 45000.0 + static_cast<double>(i % 3000); }

  // Reads record cur_, which the Internal navigation methods set; an index outside 0..9 returns
  // false and leaves `out` untouched.
  bool GetFieldValue(int index, TVariant& out) const override {
    const std::int64_t i = cur_;
    switch (index) {
      case 0: out.SetInteger(i + 1); break;
      case 1: {
        // Builds the name in the variant's own string, so a call after the first can reuse that
        // string's capacity.
        std::string& s = out.mutable_str();
        s.assign("Customer ");
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, i % 1000);
        s.append(buf, r.ptr);
        out.SetString(std::string_view(s));  // keeps the buffer, marks the kind
        break;
      }
      case 2: out.SetString(City(i)); break;
      case 3: out.SetInteger(i % 500); break;
      case 4: out.SetFloat(Price(i)); break;
      // AppendFieldText reads this as ten-thousandths: i = 3 gives 375, shown as 0.0375.
      case 5: out.SetCurrency(i * 125); break;
      case 6: out.SetDateTime(Day(i)); break;
      // The day number plus the fraction of a day taken by Seconds(i).
      case 7: out.SetDateTime(Day(i) + static_cast<double>(Seconds(i)) / 86400.0); break;
      case 8: out.SetBoolean(i % 3 == 0); break;
      // Grows past 32 bits: i = 5000 gives 5000015000.
      case 9: out.SetInteger(i * 1000003LL); break;
      default: return false;
    }
    return true;
  }

 protected:
  void InternalOpen() override { CreateFields(); }
  void InternalClose() override { DestroyFields(); }
  bool InternalFirst() override { cur_ = 0; return n_ > 0; }
  // On an empty set this leaves cur_ at -1 and reports failure.
  bool InternalLast() override { cur_ = n_ - 1; return n_ > 0; }
  // At the last record it stays put and returns false.
  bool InternalNext() override { if (cur_ + 1 >= n_) return false; ++cur_; return true; }
  bool InternalPrior() override { if (cur_ <= 0) return false; --cur_; return true; }
  TBookmark InternalGetBookmark() const override { return cur_; }
  // Sets the position without a range check; InternalBookmarkValid holds the range 0 to n_ - 1.
  bool InternalGotoBookmark(TBookmark b) override { cur_ = b; return true; }
  bool InternalBookmarkValid(TBookmark b) const override { return b >= 0 && b < n_; }

 private:
  std::int64_t n_;
  std::int64_t cur_ = 0;
};

// Counts and hashes what is written; nothing is kept.
class DiscardStream : public TStream {
 public:
  using TStream::Write;
  void Write(const void* data, std::size_t n) override {
    const auto* p = static_cast<const unsigned char*>(data);
    // 64-bit FNV-1a: xor each byte in, then multiply by the prime; two runs can compare their
    // output by hash and size alone.
    for (std::size_t i = 0; i < n; ++i) hash_ = (hash_ ^ p[i]) * 1099511628211ULL;
    size_ += static_cast<std::int64_t>(n);
  }
  std::size_t Read(void*, std::size_t) override { return 0; }
  // Reading yields nothing, and any seek reports the end.
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return size_; }
  std::int64_t Size() override { return size_; }
  std::uint64_t hash() const { return hash_; }

 private:
  std::int64_t size_ = 0;
  std::uint64_t hash_ = 1469598103934665603ULL;
};

inline void AppendNum(std::string& out, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Always quotes and doubles each inner quote: Paris, "Left" bank becomes "Paris, ""Left"" bank".
inline void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// Month/day/year without leading zeros: m = 3, d = 7, y = 2025 gives 3/7/2025.
inline void AppendDate(std::string& out, double day) {
  int y, m, d;
  DecodeDate(day, y, m, d);
  AppendNum(out, m);
  out.push_back('/');
  AppendNum(out, d);
  out.push_back('/');
  AppendNum(out, y);
}

// The text of field `field` of record `i` as the engine's value-to-text rules give it, with
// the default format settings.
inline void AppendFieldText(std::string& out, int field, std::int64_t i) {
  // Each case must give the same value as the case of the same number in GetFieldValue.
  switch (field) {
    case 0: AppendNum(out, i + 1); break;
    case 1: out += "Customer "; AppendNum(out, i % 1000); break;
    case 2: out += GeneratedDataSet::City(i); break;
    case 3: AppendNum(out, i % 500); break;
    case 4: {
      char buf[32];
      // Shortest text that reads back as the same double: 2.5, not 2.50.
      auto r = std::to_chars(buf, buf + sizeof buf, GeneratedDataSet::Price(i));
      out.append(buf, r.ptr);
      break;
    }
    case 5: {
      // i = 4 gives 500: integer part 0, "0500" trimmed to "05", so 0.05; i = 80 gives 10000, so
      // just 1.
      const long long cents = i * 125;
      AppendNum(out, cents / 10000);
      if (int frac = static_cast<int>(cents % 10000); frac != 0) {
        char f[12];
        std::snprintf(f, sizeof f, "%04d", frac);
        int len = 4;
        while (f[len - 1] == '0') --len;
        out.push_back('.');
        out.append(f, static_cast<std::size_t>(len));
      }
      break;
    }
    case 6: AppendDate(out, GeneratedDataSet::Day(i)); break;
    case 7: {
      AppendDate(out, GeneratedDataSet::Day(i));
      // At midnight (s = 0) only the date is written.
      if (const std::int64_t s = GeneratedDataSet::Seconds(i); s != 0) {
        const int h = static_cast<int>(s / 3600), mi = static_cast<int>(s / 60 % 60), se = static_cast<int>(s % 60);
        out.push_back(' ');
        // Twelve-hour clock: hour 0 shows as 12 AM and hour 13 as 1 PM; i = 100 gives " 1:01:40
        // AM".
        AppendNum(out, h % 12 == 0 ? 12 : h % 12);
        out.push_back(':');
        out.push_back(static_cast<char>('0' + mi / 10));
        out.push_back(static_cast<char>('0' + mi % 10));
        out.push_back(':');
        out.push_back(static_cast<char>('0' + se / 10));
        out.push_back(static_cast<char>('0' + se % 10));
        out += h < 12 ? " AM" : " PM";
      }
      break;
    }
    case 8: out += i % 3 == 0 ? "True" : "False"; break;
    // Covers field 9, and unlike GetFieldValue also any other index.
    default: AppendNum(out, i * 1000003LL); break;
  }
}

// CPU time of this thread: other work on the machine does not count against either side.
inline double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The peak resident size of the whole process so far, in kilobytes on Linux; it never goes down.
inline long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace benchdata
