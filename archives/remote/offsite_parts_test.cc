// The pure parts of offsite: rclone's listing, the recipients file, the
// record of what was sent, the signature files, and rclone's failures put
// into words.
#include <gtest/gtest.h>

#include "archives/remote/copy_signature.h"
#include "archives/remote/offsite_record.h"
#include "archives/remote/rclone_age.h"
#include "archives/remote/recipients.h"
#include "archives/remote/remote_listing.h"

namespace {

TEST(RemoteListingTest, ReadsTheFieldsOfEachEntryAndRefusesWhatIsNoListing) {
  const auto files = ParseListing(
      R"([{"Path":"a b.age","Name":"a \"b\"\u0041.age","Size":3086,"ModTime":"2026-12-25T22:54:1Z",)"
      R"("IsDir":false,"Hashes":{"md5":"d168","sha1":"5be4","dropbox":"x"},"Tier":[1,{"x":null}]},)"
      "\n {\"Name\":\"dir\",\"Size\":-1,\"IsDir\":true}]");
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].name, "a \"b\"A.age");
  EXPECT_EQ((*files)[0].size, 3086);
  EXPECT_EQ((*files)[0].md5, "d168");
  EXPECT_EQ((*files)[0].sha1, "5be4");
  EXPECT_FALSE((*files)[0].directory);
  EXPECT_TRUE((*files)[1].directory);
  EXPECT_EQ((*files)[1].size, -1);

  const auto one = ParseListing(R"({"Name":"x.age","Size":7,"IsDir":false})");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  EXPECT_TRUE(ParseListing("[]")->empty());

  for (const char* bad : {"", "[", "[{]", R"([{"Name":"x})", R"([{"Size":1x}])", "[] x",
                          R"([{"Name":"a\q"}])", "[{\"Name\":\"a\nb\"}]"}) {
    EXPECT_FALSE(ParseListing(bad)) << bad;
  }
}

TEST(RecipientsTest, EveryLineIsAPublicKeyOrAComment) {
  const std::string key = "age1mq29lw54zy8da9pm3y3uwprywd04qzxxfetuk3zyhn44jwsheq8shxx68s";
  struct Case {
    std::string text;
    const char* says;  // empty: accepted
  };
  const Case cases[] = {
      {key + "\n", ""},
      {"# sysop\r\n\n  " + key + "  \r\nssh-ed25519 AAAAC3Nza sysop@home\n", ""},
      {"", "names no recipient"},
      {"# only a comment\n", "names no recipient"},
      {key + "\nAGE-SECRET-KEY-1QQQQ\n", "line 2 of the recipients file F is a private key"},
      {"# created: now\nAGE-SECRET-KEY-1QQQQ\n",
       "line 2 of the recipients file F is a private key"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\n", "line 1 of the recipients file F is a private key"},
      {key + "\nage1UPPER\n", "line 2 of the recipients file F is not an age public key"},
      {"ssh-ed25519\n", "line 1 of the recipients file F is not an age public key"},
      {"-R /etc/passwd\n", "line 1 of the recipients file F is not an age public key"},
  };
  for (const Case& c : cases) {
    const std::string why = WhyNotRecipients(c.text, "F");
    if (*c.says == '\0') {
      EXPECT_EQ(why, "") << c.text;
    } else {
      EXPECT_NE(why.find(c.says), std::string::npos) << c.text << ": " << why;
    }
  }
}

TEST(OffsiteRecordTest, ALineReadsBackAsItWasWrittenAndAnyOtherLineIsNothing) {
  const SentCopy copy{.remote = ":sftp,host=127.0.0.1:vx",
                      .name = "12-25-26.ZIP",
                      .archive_size = 2886,
                      .archive_mtime_ns = 1798239281468835335,
                      .sent_size = 3086,
                      .md5 = "d168",
                      .sha1 = "5be4"};
  std::string line = RecordLineOf(copy);
  ASSERT_EQ(line.back(), '\n');
  line.pop_back();
  SentCopy back;
  ASSERT_TRUE(ParseRecordLine(line, back));
  EXPECT_EQ(RecordLineOf(back), RecordLineOf(copy));
  // A line from before copies were signed reads, as a copy to sign.
  ASSERT_TRUE(ParseRecordLine("r\tn\t1\t2\t3\tm\ts", back));
  EXPECT_EQ(back.sha256, "");
  const SentCopy signed_copy{.remote = "r",
                             .name = "n",
                             .sha256 = std::string(64, 'a'),
                             .signature_size = 420,
                             .signature_md5 = "b",
                             .signature_sha1 = "c",
                             .head_sha256 = std::string(64, 'f')};
  line = RecordLineOf(signed_copy);
  line.pop_back();
  ASSERT_TRUE(ParseRecordLine(line, back));
  EXPECT_EQ(RecordLineOf(back), RecordLineOf(signed_copy));
  for (const char* bad :
       {"", "r\tn\t1\t2\t3\tm", "r\tn\t1\t2\t3\tm\ts\textra", "r\tn\t1\t2\t3\tm\ts\th\tx\tm\ts",
        "r\tn\tx\t2\t3\tm\ts", "r\tn\t-1\t2\t3\tm\ts", "\tn\t1\t2\t3\tm\ts"}) {
    EXPECT_FALSE(ParseRecordLine(bad, back)) << bad;
  }
}

TEST(SignatureFileTest, OnlyTheStatementAsWrittenAndOneSignatureRead) {
  const CopyStatement statement{.name = "12-25-26.ZIP.age",
                                .written_ns = 1798239281468835335,
                                .archive_size = 2886,
                                .sent_size = 3086,
                                .sha256 = std::string(64, 'e'),
                                .md5 = std::string(32, 'd'),
                                .sha1 = std::string(40, '5')};
  const std::string text = StatementText(statement);
  const std::string armor =
      "-----BEGIN SSH SIGNATURE-----\nU1NIU0lH\n-----END SSH SIGNATURE-----\n";
  CopyStatement read;
  std::string read_text, signature;
  ASSERT_EQ(ReadSignatureFile(text + armor, read, read_text, signature), "");
  EXPECT_EQ(read_text, text);
  EXPECT_EQ(signature, armor);
  EXPECT_EQ(StatementText(read), text);

  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed + armor;
  };
  const std::pair<std::string, const char*> cases[] = {
      {text, "no SSH signature"},
      {text + "-----BEGIN SSH SIGNATURE-----\nU1NIU0lH\n", "no SSH signature"},
      {std::string(9000, 'x') + armor, "longer than any"},
      {replaced("vaultix off-site copy 1", "vaultix off-site copy 2"), "not one of a copy"},
      {replaced("name 12-25-26.ZIP.age", "name ../x.age"), "not one of a copy"},
      {replaced("name 12-25-26.ZIP.age", "name a b"), "not one of a copy"},
      {replaced("written 1", "written -1"), "not one of a copy"},
      {replaced("written 1", "written 01"), "not one of a copy"},
      {replaced("size 3086", "size -0"), "not one of a copy"},
      {replaced("size 3086", "size 3086 "), "not one of a copy"},
      {replaced("sha256 e", "sha256 E"), "not one of a copy"},
      {replaced("md5 ", "sha1 "), "not one of a copy"},
      {text + "extra 1\n" + armor, "not one of a copy"},
      {text.substr(0, text.size() - 1) + armor, "its statement does not end"},
  };
  for (const auto& [file, says] : cases) {
    const std::string why = ReadSignatureFile(file, read, read_text, signature);
    EXPECT_NE(why.find(says), std::string::npos) << file.substr(0, 200) << ": " << why;
  }
}

TEST(VerifyKeyTest, OneEd25519PublicKeyAndNothingElse) {
  const std::pair<const char*, const char*> cases[] = {
      {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI sysop@home\n", ""},
      {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI", ""},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n", "is a private key"},
      {"ssh-rsa AAAAB3Nza\n", "is not one ssh-ed25519 public key"},
      {"ssh-ed25519 AAAA one\nssh-ed25519 AAAA two\n", "is not one ssh-ed25519 public key"},
      {"ssh-ed25519 AAAA \"x\" namespaces\n", "is not one ssh-ed25519 public key"},
      {"", "is not one ssh-ed25519 public key"},
  };
  for (const auto& [text, says] : cases) {
    const std::string why = WhyNotVerifyKey(text, "K");
    if (*says == '\0') {
      EXPECT_EQ(why, "") << text;
    } else {
      EXPECT_NE(why.find(says), std::string::npos) << text << ": " << why;
    }
  }
}

TEST(RemoteFailureTest, RclonesWordsBecomeWhatWentWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026/12/25 22:46:18 ERROR : Failed to create file system for \"x:\": didn't find section "
       "in config file",
       "rclone has no remote of that name configured"},
      {"Failed to rcat: dial tcp 127.0.0.1:1: connect: connection refused",
       "the remote r:p is unreachable"},
      {"Failed to rcat: Put mkParentDir failed: sftp: \"Read only file system\"",
       "the remote r:p refuses the work"},
      {"Failed to rcat: write /x: no space left on device", "the remote r:p is full"},
      {"Failed to rcat: 507 Insufficient Storage", "the remote r:p is full"},
      {"couldn't connect: i/o timeout", "the remote r:p did not answer in time"},
      {"Failed to rcat: connection lost", "the connection to r:p was cut"},
      {"2027/01/05 04:54:11 Failed to load config file \"/root/.rclone.conf\": open "
       "/root/.rclone.conf: permission denied",
       "rclone cannot read its configuration file while"},
      {"something new", "rclone failed at r:p"},
  };
  for (const auto& [said, says] : cases) {
    const std::string line =
        RemoteFailure("r:p", "sending X", std::string(said) + "\nage: report unexpected\n");
    EXPECT_EQ(line.rfind(says, 0), 0u) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  EXPECT_EQ(RemoteFailure("r:p", "listing it", "2026/12/25 22:46:18 ERROR : boom\n"),
            "rclone failed at r:p while listing it (rclone: ERROR : boom)");
  // What rclone says of no known kind still names the remote without its secrets.
  EXPECT_EQ(RemoteFailure(":sftp,host=h,pass=s3cr3t:p", "listing it", "boom\n"),
            "rclone failed at :sftp,host=h,pass=...:p while listing it (rclone: boom)");
}

TEST(ShownRemoteTest, ARemoteMadeOnTheSpotIsShownWithoutItsSecrets) {
  const std::pair<const char*, const char*> cases[] = {
      {"offsite:board", "offsite:board"},
      {"/mnt/disk/vaultix", "/mnt/disk/vaultix"},
      {":sftp,host=127.0.0.1,port=2022,user=pcb,pass=s3cr3t:board",
       ":sftp,host=127.0.0.1,port=2022,user=pcb,pass=...:board"},
      {":s3,access_key_id=AKIA,secret_access_key=x,endpoint=e:b/p",
       ":s3,access_key_id=...,secret_access_key=...,endpoint=e:b/p"},
      {":sftp,Pass=x:", ":sftp,Pass=...:"},
  };
  for (const auto& [remote, shown] : cases) EXPECT_EQ(ShownRemote(remote), shown);
}

}  // namespace
