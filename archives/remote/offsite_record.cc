#include "archives/remote/offsite_record.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "archives/common/board.h"
#include "archives/common/output.h"
#include "archives/disk/archive_dates.h"
#include "host/host_files.h"
#include "host/host_io.h"
#include "host/unique_fd.h"
#include "toolkit/temporaries.h"

namespace {

constexpr const char kRecordName[] = ".vaultix-offsite";
constexpr const char kRecordTemporary[] = ".vaultix-offsite.";

bool Number(const std::string& text, int64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

}  // namespace

std::string RemoteCopyName(const Board& board, const ArchiveDate& date) {
  return StampOf(date) + board.extension + ".age";
}

std::string RecordLineOf(const SentCopy& copy) {
  return copy.remote + "\t" + copy.name + "\t" + std::to_string(copy.archive_size) + "\t" +
         std::to_string(copy.archive_mtime_ns) + "\t" + std::to_string(copy.sent_size) + "\t" +
         copy.md5 + "\t" + copy.sha1 + "\t" + copy.sha256 + "\t" +
         std::to_string(copy.signature_size) + "\t" + copy.signature_md5 + "\t" +
         copy.signature_sha1 + "\t" + copy.head_sha256 + "\n";
}

bool ParseRecordLine(const std::string& line, SentCopy& copy) {
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == '\t') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  // Seven fields: a record from before copies were signed, whose copies
  // are sent again, signed.
  if ((fields.size() != 7 && fields.size() != 12) || fields[0].empty() || fields[1].empty())
    return false;
  copy = SentCopy{};
  copy.remote = fields[0];
  copy.name = fields[1];
  copy.md5 = fields[5];
  copy.sha1 = fields[6];
  if (fields.size() == 12) {
    copy.sha256 = fields[7];
    copy.signature_md5 = fields[9];
    copy.signature_sha1 = fields[10];
    copy.head_sha256 = fields[11];
    if (!Number(fields[8], copy.signature_size)) return false;
  }
  return Number(fields[2], copy.archive_size) && Number(fields[3], copy.archive_mtime_ns) &&
         Number(fields[4], copy.sent_size);
}

std::vector<SentCopy> ReadOffsiteRecord(const Board& board) {
  std::vector<SentCopy> record;
  RemoveStaleTemporaries(board.backup_fd, kRecordTemporary);
  const UniqueFd fd(OpenInDirectory(board.backup_fd, kRecordName, O_RDONLY));
  if (!fd) {
    if (errno != ENOENT) Note(std::string("cannot read ") + kRecordName + ": " + SystemError());
    return record;
  }
  struct stat info;
  const std::string why = fstat(fd.get(), &info) != 0 ? SystemError() : WhyNotOwnRegularFile(info);
  if (!why.empty()) {
    Note(std::string(kRecordName) + " in " + board.backup_shown + " " + why +
         "; every archive counts as not sent");
    return record;
  }
  BlockFromNowOn(fd.get());
  const std::string text = ReadAllOf(fd.get());
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    SentCopy copy;
    if (ParseRecordLine(text.substr(start, end - start), copy)) record.push_back(copy);
    start = end + 1;
  }
  return record;
}

namespace {

ArchiveError WriteRecord(const Board& board, const std::vector<SentCopy>& record) {
  std::string text;
  for (const SentCopy& each : record) text += RecordLineOf(each);

  std::string name;
  const int fd = CreateTemporaryFile(board.backup_fd, kRecordTemporary, 0600, name);
  const std::string cannot =
      "cannot write " + std::string(kRecordName) + " in " + board.backup_shown;
  if (fd < 0 || !WriteAll(fd, text)) return Failure(cannot + ": " + SystemError());
  const PlaceFailure failure =
      PlaceFile(fd, board.backup_fd, name, board.backup_fd, kRecordName, Replacing::kReplace);
  if (failure.Renamed()) KeepFromNowOn(board.backup_fd, name);
  if (failure) {
    return Failure(PlaceFailureText(
        failure, {.sync_file = cannot,
                  .close_file = "cannot close the new " + std::string(kRecordName) + " in " +
                                board.backup_shown,
                  .rename = cannot,
                  .sync_directory = "cannot write " + board.backup_shown +
                                    " to disk after replacing " + kRecordName}));
  }
  return {};
}

}  // namespace

ArchiveError RecordSent(const Board& board, std::vector<SentCopy>& record, const SentCopy& copy) {
  std::erase_if(record, [&](const SentCopy& old) {
    return old.remote == copy.remote && old.name == copy.name;
  });
  record.push_back(copy);
  return WriteRecord(board, record);
}

ArchiveError ForgetCopy(const Board& board, std::vector<SentCopy>& record,
                        const std::string& remote, const std::string& name) {
  std::erase_if(record,
                [&](const SentCopy& old) { return old.remote == remote && old.name == name; });
  return WriteRecord(board, record);
}
