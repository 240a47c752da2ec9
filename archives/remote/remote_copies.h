// The remote's side of off-site copies, as offsite, its check and fetch see
// it through rclone: the listing, and the small signature files read and
// written whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archives/remote/rclone_age.h"
#include "archives/remote/remote_listing.h"

// rclone lsjson with one hash, which on SFTP costs the server a read of
// each file: MD5, or SHA-1 where the remote keeps no MD5.  None for a run
// that failed or said nothing readable; result holds the run.
ArchiveError ListHashed(const Remote& remote, std::vector<std::string> args, RcloneResult& result,
                        std::optional<std::vector<RemoteFile>>& files);

// The files at the remote; none while its directory is not there yet.
// Fails with the reason, ending with then.
ArchiveError ListRemote(const Remote& remote, const std::string& then,
                        std::vector<RemoteFile>& files);

// The file of that name in the listing, or none.
const RemoteFile* Find(const std::vector<RemoteFile>& files, const std::string& name);

// The remote object's bytes in read, when it is a small file; none when
// there is no such object, and why holds rclone's reason when the remote
// failed.  The failure returned is one that ends the work.
ArchiveError ReadSmallRemoteFile(const Remote& remote, const std::string& name,
                                 std::optional<std::string>& read, std::string& why);

// The first bytes of the remote object, at most count; none when there
// is no such object, why as for ReadSmallRemoteFile.
ArchiveError ReadRemoteHead(const Remote& remote, const std::string& name, size_t count,
                            std::optional<std::string>& read, std::string& why);

// ReadSmallRemoteFile in two steps, so that another rclone run can go at once.
StartedRclone StartSmallRemoteRead(const Remote& remote, const std::string& name);
ArchiveError FinishSmallRemoteRead(const StartedRclone& started, const std::string& name,
                                   std::optional<std::string>& read, std::string& why);

// Puts the bytes under the name at the remote, in two steps so that
// another rclone run can go at once; why empty, else the remote's reason.
StartedRclone StartSmallRemoteWrite(const Remote& remote, const std::string& name,
                                    const std::string& bytes);
ArchiveError FinishSmallRemoteWrite(const StartedRclone& started, const std::string& name,
                                    std::string& why);
