// What the benchmarks against database servers share: the test servers' variables, statements
// run through a server's own client, the server's processor time, and the ten-column table
// they export, made on the server itself.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The "key=value" words of an environment variable (VX_TEST_PG, VX_TEST_MARIADB).
inline std::map<std::string, std::string> ServerWords(const char* variable) {
  std::map<std::string, std::string> out;
  const char* text = std::getenv(variable);
  std::istringstream in(text ? text : "");
  for (std::string w; in >> w;)
    if (const auto eq = w.find('='); eq != std::string::npos) out[w.substr(0, eq)] = w.substr(eq + 1);
  return out;
}

// Runs a client with `input` on its standard input (statements never go through a shell);
// its exit status.
inline int RunClientInput(const std::vector<std::string>& argv, const std::string& input = {}) {
  char tmpl[] = "/tmp/vx_bench_sql_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return 1;
  if (::write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) return 1;
  ::close(fd);
  std::vector<std::string> args = argv;
  const pid_t child = fork();
  if (child == 0) {
    const int in = ::open(tmpl, O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(null, 1) < 0) _exit(126);
    std::vector<char*> a;
    for (std::string& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::remove(tmpl);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Processor seconds of a server process (by its pid file), its threads and its reaped children.
inline double ServerCpu(const std::string& pid_file) {
  std::ifstream pf(pid_file);
  std::string pid;
  if (!(pf >> pid)) return 0;
  std::ifstream st("/proc/" + pid + "/stat");
  std::string line;
  std::getline(st, line);
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(line.substr(close + 2));
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  if (f.size() < 15) return 0;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::stod(f[11]) + std::stod(f[12]) + std::stod(f[13]) + std::stod(f[14])) / ticks;
}

// The statement that makes the PostgreSQL table of `n` rows x 10 columns: numbers, texts with
// separators and quotes, decimals, dates, booleans, floats, 64-bit integers and nulls.
inline std::string PgBenchTableSql(const std::string& name, std::int64_t n) {
  return "create table " + name +
         " as select g::int8 as id, 'name ' || g as name, "
         "(array['Berlin','Köln','Zürich, CH','O''Hare'])[1 + g % 4]::varchar(20) as city, "
         "(g % 1000)::int4 as qty, ((g % 100000) / 100.0)::numeric(12,2) as price, "
         "date '2000-01-01' + (g % 9000)::int as day, (g % 3 = 0) as flag, (g * 0.37)::float8 as ratio, "
         "g::int8 * 1000003 as big, case when g % 10 = 0 then null else 'note \"' || g || '\"' end as note "
         "from generate_series(1, " + std::to_string(n) + ") g;\n";
}
