// Opening the event log where other users may write its directory.  The
// last part of its path is opened without following a link; a link there is
// followed only when the running user or root owns it, as an operator's
// link is, never when someone else planted it.  What is opened must be a
// regular file.
#pragma once

#include <string>

struct LogFile {
  int fd = -1;
  bool created = false;  // it did not exist and the open made it
  int directory = -1;    // where it is, held open so that it can be removed
  std::string name;      // its name there
  bool refused = false;  // a failure note already says why it is not open
};

// Opens host_path for reading and writing, creating it when absent.  On
// failure fd is -1 and errno says why (ELOOP for a link not followed, EACCES
// for something that is no regular file, or a name that kept
// changing while it was opened); a refusal also leaves a failure
// note naming event_log, the path the configuration gave.
// With create false an absent file stays absent: fd -1, errno ENOENT.
LogFile OpenLogFile(const std::string& host_path, const std::string& event_log, bool create = true);

// Removes the file when the open made it and it is still the one at its
// name.  Whether no file the open made is left at the name.
bool RemoveIfCreated(const LogFile& log);
// Closes the directory; the file's descriptor is the caller's.
void CloseLogDirectory(LogFile& log);
