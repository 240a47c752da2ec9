#include "host/board_owner.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/own_terminal.h"

namespace {

// Whom the switch made this process, for the reasons it gives afterwards.
std::string g_switched_to;

std::string Uid(uid_t uid) {
  return "uid " + std::to_string(uid);
}

// The tools find their configuration (rclone's, age's) where the board's
// user keeps it, not in root's home.
void TakeOnHomeOf(const std::string& name, const std::string& home) {
  setenv("HOME", home.c_str(), 1);
  setenv("USER", name.c_str(), 1);
  setenv("LOGNAME", name.c_str(), 1);
  for (const char* entry : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                            "XDG_RUNTIME_DIR"}) {
    unsetenv(entry);
  }
}

}  // namespace

bool BoardOwnerOf(const std::string& board_dir, uid_t& owner) {
  struct stat info;
  if (stat(board_dir.empty() ? "." : board_dir.c_str(), &info) != 0) return false;
  owner = info.st_uid;
  return true;
}

std::string BecomeBoardOwner(const std::string& board_dir) {
  if (geteuid() != 0) return "";
  uid_t owner = 0;
  if (!BoardOwnerOf(board_dir, owner)) {
    return "cannot read the owner of the board's directory: " + std::string(strerror(errno));
  }
  if (owner == 0) return "";
  const passwd* user = getpwuid(owner);
  if (user == nullptr) {
    return "the board's directory belongs to " + Uid(owner) +
           ", which has no entry in the user database; root does not run on it as itself";
  }
  const gid_t gid = user->pw_gid;
  const std::string name = user->pw_name, home = user->pw_dir;
  const std::string who = "the board's owner " + name + " (" + Uid(owner) + ")";
  const std::string terminal_left = WhyATerminalWouldBeLeft();
  if (!terminal_left.empty()) return "root does not become " + who + ": " + terminal_left;
  // Groups first, while root may still set them; the uid last, for after it
  // nothing may be changed any more.
  if (initgroups(name.c_str(), gid) != 0) return "cannot take on the groups of " + who;
  if (setresgid(gid, gid, gid) != 0) return "cannot take on the group of " + who;
  if (setresuid(owner, owner, owner) != 0) return "cannot become " + who;
  uid_t real, effective, saved;
  gid_t real_group, effective_group, saved_group;
  const bool all_owner = getresuid(&real, &effective, &saved) == 0 && real == owner &&
                         effective == owner && saved == owner &&
                         getresgid(&real_group, &effective_group, &saved_group) == 0 &&
                         real_group == gid && effective_group == gid && saved_group == gid;
  if (!all_owner || setuid(0) == 0 || seteuid(0) == 0) {
    return "root could still be regained after becoming " + who;
  }
  // The change of user closed /proc/PID to its new user, and the tools we
  // start as that user open what we hand them through /proc/PID/fd.  Nothing
  // of root's is held by now but the terminal, which the commands share.
  if (prctl(PR_SET_DUMPABLE, 1) != 0) return "cannot open the run to " + who;
  TakeOnHomeOf(name, home);
  g_switched_to = name;
  return "";
}

std::string SwitchedToUser() {
  return g_switched_to;
}
