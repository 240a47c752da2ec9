// Another local user, for tests of what such a user can do to a run: a child
// process that drops to nobody's uid and gid and then acts.  The tests run as
// root (CI does); without root they skip.
#pragma once

#include <sys/types.h>

#include <functional>

// The uid and gid the attacker runs as.
uid_t AttackerUid();
gid_t AttackerGid();

// Why an attacker test cannot run here, or empty: it needs root.
const char* WhyNoAttacker();

// Runs step once as the attacker and waits for it; true when it returned
// (false when it crashed or called _exit with a non-zero status).
bool AsAttacker(const std::function<void()>& step);

// Calls attempt as the attacker again and again, until Stop() or until
// max_seconds have passed, whichever comes first.
class AttackerLoop {
 public:
  AttackerLoop(std::function<void()> attempt, int max_seconds = 60);
  ~AttackerLoop();
  AttackerLoop(const AttackerLoop&) = delete;
  AttackerLoop& operator=(const AttackerLoop&) = delete;

  // Stops the loop; returns how many attempts it made.
  long Stop();

 private:
  pid_t pid_ = -1;
  volatile long* attempts_ = nullptr;
  long final_count_ = -1;
};
