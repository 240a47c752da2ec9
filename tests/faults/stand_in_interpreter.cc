// stand-in-interpreter /C LINE: a command interpreter for the soak that does
// only what the archive run relies on, without starting any tool: a copy
// line makes the copy, a delete line removes it, an archive line succeeds.
// A thousand runs then take seconds, not minutes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// "MAIN\USERS.inf" -> "MAIN/USERS.inf", relative to the board.
std::string HostPath(std::string path) {
  for (char& c : path) c = c == '\\' ? '/' : c;
  return path;
}

// A copy's name on disk: in capitals, as the copy command keeps DOS names.
std::string CopyPath(const std::string& path) {
  std::string host = HostPath(path);
  for (size_t i = host.rfind('/') + 1; i < host.size(); ++i) {
    if (host[i] >= 'a' && host[i] <= 'z') host[i] = static_cast<char>(host[i] - 'a' + 'A');
  }
  return host;
}

bool Copy(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool copied = out >= 0;
  char buffer[1 << 16];
  for (ssize_t got; copied && (got = read(in, buffer, sizeof buffer)) > 0;) {
    copied = write(out, buffer, static_cast<size_t>(got)) == got;
  }
  close(in);
  if (out >= 0 && close(out) != 0) copied = false;
  return copied;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::vector<std::string> words;
  const std::string line = argv[2];
  for (size_t at = 0, end; at < line.size(); at = end + 1) {
    end = std::min(line.find(' ', at), line.size());
    if (end == at) continue;
    if (line[at] == '>') break;  // the Redirect, of no concern here
    words.push_back(line.substr(at, end - at));
  }
  if (words.empty()) return 0;
  if (words[0] == "dupekit" && words.size() == 3) {
    return Copy(HostPath(words[1]), CopyPath(words[2])) ? 0 : 1;
  }
  if (words[0] == "del" && words.size() == 2)
    return unlink(CopyPath(words[1]).c_str()) == 0 ? 0 : 1;
  return 0;
}
