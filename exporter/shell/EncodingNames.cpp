/*
 * Holds the fixed list of encoding names, built on the first call and returned by reference
 * afterwards.
 */
#include "EncodingNames.h"

const std::vector<std::string_view>& EncodingNames() {
  // The views refer to string literals, so they stay valid for the whole program. The entries are
  // not sorted: their order here is the order the user sees, so a new name goes where it should
  // appear.
  static const std::vector<std::string_view> names = {
      "ASCII", "Windows-1250", "Windows-1251", "Windows-1252", "Windows-1253", "Windows-1254",
      "Windows-1257", "ISO-8859-1", "ISO-8859-2", "ISO-8859-4", "ISO-8859-5", "ISO-8859-7",
      "ISO-8859-9", "ISO-8859-13", "ISO-8859-15", "KOI8-R", "UTF-8", "UTF-16", "UTF-16BE", "UTF-16LE",
      "UnicodeBig", "UnicodeLittle", "Cp1255", "Cp1256", "Cp1258", "ISO8859_3", "ISO8859_6",
      "ISO8859_8", "MS932", "EUC_JP", "EUC_JP_LINUX", "SJIS", "ISO2022JP", "MS936", "GB18030", "EUC_CN",
      "GBK", "ISCII91", "MS949", "EUC_KR", "ISO2022KR", "MS950", "MS950_HKSCS", "EUC_TW", "Big5",
      "Big5_HKSCS", "TIS620", "Big5_Solaris", "Cp037", "Cp273", "Cp277", "Cp278", "Cp280", "Cp284",
      "Cp285", "Cp297", "Cp420", "Cp424", "Cp437", "Cp500", "Cp737", "Cp775", "Cp838", "Cp850", "Cp852",
      "Cp855", "Cp856", "Cp857", "Cp858", "Cp860", "Cp861", "Cp862", "Cp863", "Cp864", "Cp865", "Cp866",
      "Cp868", "Cp869", "Cp870", "Cp871", "Cp874", "Cp875", "Cp918", "Cp921", "Cp922", "Cp930", "Cp933",
      "Cp935", "Cp937", "Cp939", "Cp942", "Cp942C", "Cp943", "Cp943C", "Cp948", "Cp949", "Cp949C",
      "Cp950", "Cp964", "Cp970", "Cp1006", "Cp1025", "Cp1026", "Cp1046", "Cp1047", "Cp1097", "Cp1098",
      "Cp1112", "Cp1122", "Cp1123", "Cp1124", "Cp1140", "Cp1141", "Cp1142", "Cp1143", "Cp1144",
      "Cp1145", "Cp1146", "Cp1147", "Cp1148", "Cp1149", "Cp1381", "Cp1383", "Cp33722",
      "ISO-2022-CN-CNS", "ISO-2022-CN-GB", "JISAutoDetect", "MS874",
  };
  // Every caller gets this one vector, which is never changed after it is built.
  return names;
}
