// A fixed record and a parser bound to it, for testing the language without a table file.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "ExprParser.h"

// Each field has a fixed default, so a test changes only the member it needs. The parser never
// sees a table layout: the "record" it is given is the address of one of these structs.
struct TestRecord {
  std::string name = "SMITH";
  std::int32_t age = 42;
  double amount = 12.5;
  std::int64_t big = 5000000000LL;
  bool flag = true;
  double born = 36955;  // 2001-03-05
};

// Binds the names NAME, AGE, AMOUNT, BIG, FLAG and BORN to the members of a TestRecord. Each name
// gets a Var holding its type and a captureless loader, so every evaluation copies the member into
// the value fresh.
class TestRecordParser : public TCustomExpressionParser {
 public:
  // Only a real TestRecord may be passed, because each Var casts the same pointer back to a
  // TestRecord.
  const TExprValue& Eval(const TestRecord& r) {
    return Evaluate(reinterpret_cast<const char*>(&r));
  }

 protected:
  // Names are upper-cased first, so "age" and "Age" bind like "AGE". An unknown name yields
  // nullptr, which the parser reports as an unknown field.
  std::unique_ptr<TExprVariable> CreateVariable(std::string_view name) override {
    std::string u(name);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u == "NAME") return Make(TExpressionType::etString, [](const TestRecord& r, TExprValue& v) { v.s = r.name; });
    if (u == "AGE") return Make(TExpressionType::etInteger, [](const TestRecord& r, TExprValue& v) { v.i = r.age; });
    if (u == "AMOUNT") return Make(TExpressionType::etFloat, [](const TestRecord& r, TExprValue& v) { v.f = r.amount; });
    if (u == "BIG") return Make(TExpressionType::etLargeInt, [](const TestRecord& r, TExprValue& v) { v.i = r.big; });
    // Booleans travel in the integer slot as 0 or 1, which is what Render prints after "B:".
    if (u == "FLAG") return Make(TExpressionType::etBoolean, [](const TestRecord& r, TExprValue& v) { v.i = r.flag; });
    if (u == "BORN") return Make(TExpressionType::etDateTime, [](const TestRecord& r, TExprValue& v) { v.f = r.born; });
    return nullptr;
  }

 private:
  using Loader = void (*)(const TestRecord&, TExprValue&);
  class Var : public TExprVariable {
   public:
    Var(TExpressionType t, Loader l) : type_(t), load_(l) {}
    TExpressionType Type() const override { return type_; }
    void Load(const char* record, TExprValue& v) override {
      load_(*reinterpret_cast<const TestRecord*>(record), v);
    }

   private:
    TExpressionType type_;
    Loader load_;
  };
  // Loader is a plain function pointer, so only lambdas without captures convert to it.
  static std::unique_ptr<TExprVariable> Make(TExpressionType t, Loader l) {
    return std::make_unique<Var>(t, l);
  }
};
