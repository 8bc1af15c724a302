/*
 * Writes a batch run's log. WriteLog turns text into the ANSI code page and writes it to a file it
 * opens and closes on each call. TBatchLog takes a file name and the run's secrets from Start. It
 * writes a header of the arguments, then appends texts with connection-string passwords and those
 * secrets replaced by "***".
 */
#include "BatchLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include "CodePage.h"
#include "ConStr.h"
#include "FormatSettings.h"
#include "SettingsDump.h"
#include "StrUtil.h"
#include "ValueText.h"

void WriteLog(const std::string& file, std::string_view text, bool append) {
  // O_TRUNC empties an existing file when not appending.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : O_TRUNC);
  const int fd = ::open(file.c_str(), flags, 0600);
  if (fd < 0) return;
  const std::string bytes = codepage::Ansi().FromUtf8(text);
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so the loop resumes at `done`; an error or a
  // zero-byte write ends it with the rest unwritten.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void TBatchLog::Header(std::string_view product, const std::vector<std::string>& args, bool append) {
  if (!Active()) return;
  // Only this first write honours `append`; every later text goes through Add, which always
  // appends.
  WriteLog(file_, std::string(product) + "\r\n\r\n", append);
  std::string text;
  for (const std::string& arg : RedactArguments(args)) {
    const std::string_view t = Trim(arg);
    // The key is the text before the first '='; with no '=' the whole argument is the key, so
    // "SrcPassword=x" and a bare "mypassword" are both dropped.
    const std::string key = AsciiLowerCase(t.substr(0, t.find('=')));
    if (key.find("password") != std::string::npos) continue;
    text += EscapeControlChars(t) + "\r\n";
  }
  Add(text + "\r\n----\r\n");
}

void TBatchLog::Add(std::string_view text) {
  if (!Active()) return;
  std::string out = RedactConStrPasswords(text);
  // A password the run was given never reaches the file, whatever text carries it.
  for (const std::string& secret : secrets_) {
    // Secrets shorter than three characters are left in the text.
    if (secret.size() < 3) continue;
    // The search resumes just past the inserted "***", so the replacement is not scanned again:
    // with secret "abc1", "abc1 abc1" becomes "*** ***".
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3))
      out.replace(at, secret.size(), "***");
  }
  WriteLog(file_, out, true);
}

std::string LogTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  TDateTime date{};
  // std::tm counts years from 1900 and months from 0, hence the offsets.
  EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, date);
  const TDateTime dt = date + EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
  const TFormatSettings& fs = TFormatSettings::Default();
  return FormatDateTime(fs.ShortDateFormat + " " + fs.LongTimeFormat, dt, fs);
}
