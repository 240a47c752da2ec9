/*
 * Parses a service unit's text and runs its command lines as child processes, then reports how the
 * start ended and what reached the journal. RunServiceUnit gathers the settings into one Service,
 * and RunLine forks once for every command line with it. The journal is an in-memory file whose
 * descriptor the children inherit, so their output and the runner's own notes share one write
 * offset and land in order. Environment entries are only ever appended, and Lookup takes the last
 * match, so the order in which sources are added decides which value is expanded. The ordering
 * helper is separate: it runs nothing and reads only After= and Before=.
 */
#include "tests/documented/unit_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/support/run_program.h"

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// systemd's value of NAME in `env`, empty when unset, as it expands one.
std::string Lookup(const std::vector<std::string>& env, const std::string& name) {
  // Searched from the back so that a later assignment overrides an earlier one: with A=1 then A=2,
  // the result is 2.
  for (auto it = env.rbegin(); it != env.rend(); ++it)
    if (it->starts_with(name + "=")) return it->substr(name.size() + 1);
  return "";
}

std::string WithBracedVariables(std::string text, const std::vector<std::string>* env) {
  if (!env) return text;
  for (size_t at = text.find("${"); at != std::string::npos; at = text.find("${", at)) {
    const size_t end = text.find('}', at);
    if (end == std::string::npos) break;
    const std::string value = Lookup(*env, text.substr(at + 2, end - at - 2));
    text.replace(at, end - at + 1, value);
    // Steps past the inserted value, so it is not scanned again. Without this, a variable whose
    // value holds its own "${NAME}" would loop forever.
    at += value.size();
  }
  return text;
}

// A command line split into words as systemd splits one: quotes group,
// "${NAME}" becomes the value inside its word, a bare $NAME word becomes the
// value's own words. With no env nothing is expanded.
std::vector<std::string> Words(const std::string& line, const std::vector<std::string>* env) {
  std::vector<std::string> words;
  size_t at = 0;
  while (true) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at == line.size()) return words;
    // Decided from the word's first characters, before quotes are taken off, so "$NAME" inside
    // quotes is not split into words.
    const bool bare_variable =
        env && line[at] == '$' && at + 1 < line.size() && line[at + 1] != '{';
    std::string word;
    // Quoted and plain pieces join until an unquoted blank: a"b c"d is the one word ab cd. Blanks
    // were looked for before expansion, so a "${NAME}" value containing blanks stays within its
    // word.
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') {
      const char c = line[at];
      if (c == '"' || c == '\'') {
        size_t end = line.find(c, at + 1);
        // An unclosed quote runs to the end of the line; the min() below then keeps `at` from
        // passing the end.
        if (end == std::string::npos) end = line.size();
        const std::string inside = line.substr(at + 1, end - at - 1);
        word += c == '"' ? WithBracedVariables(inside, env) : inside;
        at = std::min(end + 1, line.size());
      } else {
        size_t end = line.find_first_of(" \t\"'", at);
        if (end == std::string::npos) end = line.size();
        word += WithBracedVariables(line.substr(at, end - at), env);
        at = end;
      }
    }
    // An unset or empty $NAME adds no word at all, while "${NAME}" in the same case still adds an
    // empty one.
    if (bare_variable) {
      std::istringstream split(Lookup(*env, word.substr(1)));
      for (std::string part; split >> part;) words.push_back(part);
    } else {
      words.push_back(word);
    }
  }
}

// KEY=VALUE lines, as EnvironmentFile= reads them; false when it is missing.
bool ReadEnvironmentFile(const std::string& path, std::vector<std::string>& env) {
  std::ifstream file(path);
  if (!file) return false;
  for (std::string line; std::getline(file, line);) {
    line = Trimmed(line);
    if (line.empty() || line[0] == '#' || line[0] == ';' || line.find('=') == std::string::npos)
      continue;
    // The first equals sign divides the line, so A=b=c sets A to b=c.
    const size_t equals = line.find('=');
    std::string value = Trimmed(line.substr(equals + 1));
    // The length check keeps a value that is a single quote character from counting as its own
    // closing quote.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    env.push_back(Trimmed(line.substr(0, equals)) + "=" + value);
  }
  return true;
}

// The descriptor StandardOutput=/StandardError= names, opened for one
// command line; -1 for the journal.
int OpenOutput(const std::string& setting) {
  const auto after = [&](const char* kind) { return setting.substr(std::string(kind).size()); };
  if (setting.starts_with("truncate:"))
    return open(after("truncate:").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (setting.starts_with("append:"))
    return open(after("append:").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  // Neither truncates nor appends: writing starts at offset 0, over whatever the file already
  // holds.
  if (setting.starts_with("file:"))
    return open(after("file:").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (setting == "null") return open("/dev/null", O_WRONLY | O_CLOEXEC);
  return -1;
}

// What every command line of one unit shares. `journal` is borrowed here: RunServiceUnit opens and
// closes it.
struct Service {
  std::string directory = "/";
  mode_t umask_bits = 0022;
  std::string output = "journal";
  std::string error = "inherit";
  std::vector<std::string> env;
  int journal = -1;
};

// One command line, prefix and all; its exit status (128 + signal if killed).
int RunLine(const Service& service, std::string line) {
  bool expand = true;
  bool ignore_failure = false;
  // Prefixes may be combined, as in "-:/bin/x". Only '-' and ':' change anything here; the others
  // are just removed.
  while (!line.empty() && std::string("-@:+!|").find(line[0]) != std::string::npos) {
    if (line[0] == '-') ignore_failure = true;
    if (line[0] == ':') expand = false;
    line.erase(0, 1);
  }
  const std::vector<std::string> words = Words(line, expand ? &service.env : nullptr);
  if (words.empty()) return 203;
  std::vector<char*> argv;
  // The pointers refer into `words` and `service.env`, so both must stay unchanged until the child
  // has called execve.
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : service.env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Set before the outputs are opened, because it also limits the mode of log files created
    // there: 0666 under 0027 gives 0640.
    umask(service.umask_bits);
    const int in = open("/dev/null", O_RDONLY);
    const int out = OpenOutput(service.output);
    const int out_fd = out >= 0 ? out : service.journal;
    if (in < 0 || dup2(in, 0) < 0 || dup2(out_fd, 1) < 0) _exit(209);  // systemd's EXIT_STDOUT
    // Duplicating descriptor 1 makes both streams share one file offset, so neither overwrites the
    // other's output.
    if (service.error == "inherit") {
      if (dup2(1, 2) < 0) _exit(210);
    } else {
      const int err = OpenOutput(service.error);
      if (dup2(err >= 0 ? err : service.journal, 2) < 0) _exit(210);
    }
    if (chdir(service.directory.c_str()) != 0) _exit(200);  // EXIT_CHDIR
    // execve does not search PATH, so the first word must be a path; a relative one is resolved
    // from the directory just entered.
    execve(argv[0], argv.data(), envp.data());
    _exit(203);  // EXIT_EXEC
  }
  const int status = WaitForExit(pid, 120);
  return ignore_failure ? 0 : status;
}

std::string JournalText(int journal) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    // pread keeps its own position and leaves the shared write offset alone.
    const ssize_t got = pread(journal, buffer, sizeof buffer, at);
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
    at += got;
  }
}

}  // namespace

std::vector<std::string> UnitValues(const std::string& unit, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream lines(unit);
  for (std::string line; std::getline(lines, line);) {
    // The "=" is part of the match, so ExecStart does not pick up ExecStartPre= lines. Section
    // headings are not considered.
    if (line.starts_with(key + "=")) values.push_back(Trimmed(line.substr(key.size() + 1)));
  }
  return values;
}

UnitRun RunServiceUnit(const std::string& unit, const std::vector<std::string>& env) {
  Service service;
  service.env = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin", "LANG=C.UTF-8"};
  service.env.insert(service.env.end(), env.begin(), env.end());
  const auto last = [&](const char* key, const std::string& otherwise) {
    const std::vector<std::string> values = UnitValues(unit, key);
    return values.empty() ? otherwise : values.back();
  };
  service.directory = last("WorkingDirectory", "/");
  // Read as octal, so "0022" becomes 18 decimal. Text that does not start with an octal number
  // makes stoul throw.
  service.umask_bits = static_cast<mode_t>(std::stoul(last("UMask", "0022"), nullptr, 8));
  service.output = last("StandardOutput", "journal");
  service.error = last("StandardError", "inherit");
  service.journal = memfd_create("journal", MFD_CLOEXEC);
  UnitRun run;
  const auto note = [&](const std::string& text) {
    if (write(service.journal, text.data(), text.size()) < 0) ADD_FAILURE() << "journal";
  };
  for (const std::string& assignments : UnitValues(unit, "Environment")) {
    // Nothing is expanded, but quotes still group: "A=b c" D=e adds two entries, A=b c and D=e.
    for (const std::string& word : Words(assignments, nullptr)) service.env.push_back(word);
  }
  bool loaded = true;
  for (std::string file : UnitValues(unit, "EnvironmentFile")) {
    const bool optional = file.starts_with("-");
    if (optional) file.erase(0, 1);
    // A missing file is tolerated only with the '-' prefix. Otherwise no command line runs, not
    // even ExecStopPost=, and the result keeps its initial kFailed.
    if (!ReadEnvironmentFile(file, service.env) && !optional) {
      note("Failed to load environment files: " + file + "\n");
      loaded = false;
    }
  }
  const auto run_all = [&](const char* key) {
    for (const std::string& line : UnitValues(unit, key)) {
      const int status = RunLine(service, line);
      if (status != 0) {
        note(std::string(key) + " " + line + " exited with status " + std::to_string(status) +
             "\n");
        return false;
      }
    }
    return true;
  };
  if (loaded) {
    run.result = UnitResult::kSucceeded;
    for (const std::string& line : UnitValues(unit, "ExecCondition")) {
      const int status = RunLine(service, line);
      // The first nonzero status ends the conditions: 1 skips the unit, 255 fails it. Either way
      // the start lines below are passed over.
      if (status >= 1 && status <= 254) run.result = UnitResult::kSkipped;
      if (status > 254) run.result = UnitResult::kFailed;
      if (status != 0) break;
    }
    // The && chain stops at the first key that fails, so a failing ExecStartPre= keeps ExecStart=
    // from running.
    if (run.result == UnitResult::kSucceeded &&
        !(run_all("ExecStartPre") && run_all("ExecStart") && run_all("ExecStartPost")))
      run.result = UnitResult::kFailed;
  }
  // ExecStopPost= runs however the start ended, and its failure fails the unit.
  if (loaded && !run_all("ExecStopPost")) run.result = UnitResult::kFailed;
  run.journal = JournalText(service.journal);
  close(service.journal);
  return run;
}

std::vector<std::vector<std::string>> OrdersSystemdMayChoose(
    const std::map<std::string, std::string>& units) {
  std::vector<std::string> names;
  // The map yields its names sorted, which next_permutation needs in order to visit every ordering
  // before it returns false.
  for (const auto& [name, unit] : units) names.push_back(name);
  // Whether the unit's After= (or Before=) names `other`.
  const auto orders = [&](const std::string& name, const char* key, const std::string& other) {
    for (const std::string& value : UnitValues(units.at(name), key)) {
      std::istringstream listed(value);
      for (std::string each; listed >> each;)
        if (each == other) return true;
    }
    return false;
  };
  std::vector<std::vector<std::string>> allowed;
  do {
    bool keeps = true;
    // names[i] would start before names[j]. If A has After=B, the order A, B is dropped and B, A
    // is kept. Units that contradict one another leave the result empty.
    for (size_t i = 0; i < names.size(); ++i)
      for (size_t j = i + 1; j < names.size(); ++j)
        if (orders(names[i], "After", names[j]) || orders(names[j], "Before", names[i]))
          keeps = false;
    if (keeps) allowed.push_back(names);
  } while (std::next_permutation(names.begin(), names.end()));
  return allowed;
}
