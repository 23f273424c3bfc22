// The Wi-Fi log framing and filter, and the configuration converter over
// real wpa_passphrase output with openssl-made certificates.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <w32/testing.h>

#include "truck/modules/WiFiLogStream.h"
#include "truck/modules/WpaConfig.h"

namespace {

using namespace pelvane3;

// Feeds the frames in order to the caller's framer and returns only the records completed during
// this call. An unfinished record stays in the framer, so a later call with the same framer can
// complete it.
std::vector<std::string> Frame(LogFramer& framer, const std::vector<std::vector<std::uint8_t>>& frames) {
  std::vector<std::string> records;
  for (const auto& f : frames) framer.Add(f.data(), f.size(), [&](const std::string& r) { records.push_back(r); });
  return records;
}

// A constant time makes the stamp predictable, so whole records can be compared. The fields are
// zero-padded: 9, 5, 7, 42 appears as "<09:05:07.042>".
TimeOfDay FixedClock() { return {9, 5, 7, 42}; }

// Byte 31 comes out as a comma, so '5', 31, '7' reads "5,7". The hidden cases have RP, RS, Rs or
// Rp after SOH; RX shows that a leading R alone hides nothing.
TEST(WiFiLog, RecordsAreFramedFilteredAndKeptAcrossFrames) {
  struct Case {
    std::vector<std::vector<std::uint8_t>> frames;
    std::string record;
    bool shown;
  } cases[] = {
      {{{1, 'A', 2, '5', 31, '7', 3, 4}}, "<09:05:07.042><SOH>A<STX>5,7<ETX><EOT>\r\n", true},
      {{{1, 'R', 'P', 2, 'x', 3, 4}}, "<09:05:07.042><SOH>RP<STX>x<ETX><EOT>\r\n", false},
      {{{1, 'R', 'S', 2, 3, 4}}, "<09:05:07.042><SOH>RS<STX><ETX><EOT>\r\n", false},
      {{{1, 'R', 's', 2, 3, 4}}, "<09:05:07.042><SOH>Rs<STX><ETX><EOT>\r\n", false},
      {{{1, 'R', 'p', 2, 3, 4}}, "<09:05:07.042><SOH>Rp<STX><ETX><EOT>\r\n", false},
      {{{1, 'R', 'X', 2, 3, 4}}, "<09:05:07.042><SOH>RX<STX><ETX><EOT>\r\n", true},
      // Only EOT ends a line: CR, LF and zero bytes are dropped.
      {{{1, 'B', 13, 10, 2, 0, 'z', 10, 3, 4}}, "<09:05:07.042><SOH>B<STX>z<ETX><EOT>\r\n", true},
      // A record split over frames is assembled in order.
      {{{1, 'R'}, {'P', 2}, {'1', 31}, {'2', 3, 'e'}, {4, 0, 0, 0, 0, 0, 0, 0}},
       "<09:05:07.042><SOH>RP<STX>1,2<ETX>e<EOT>\r\n",
       false},
  };
  for (const auto& c : cases) {
    // A new framer for each case keeps leftover bytes of one from reaching the next.
    LogFramer framer(FixedClock);
    const auto records = Frame(framer, c.frames);
    ASSERT_EQ(records.size(), 1u) << c.record;
    EXPECT_EQ(records[0], c.record);
    EXPECT_EQ(IsRecordShown(records[0]), c.shown) << c.record;
    // The last case has seven zero bytes after its EOT. They must not begin another record, so
    // nothing may be pending.
    EXPECT_EQ(framer.Pending(), "");
  }
  // Bytes after the last EOT wait for the next one.
  LogFramer framer(FixedClock);
  auto records = Frame(framer, {{1, 'A', 2, 3, 4, 1, 'C', 2}});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(framer.Pending(), "<09:05:07.042><SOH>C<STX>");
  // The same framer finishes the record begun above. The "C" part and its time stamp come from the
  // earlier call, the "9" from this one.
  records = Frame(framer, {{'9', 3, 4}});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], "<09:05:07.042><SOH>C<STX>9<ETX><EOT>\r\n");
}

TEST(WiFiLog, RecordsReachTheWindowThreadInOrder) {
  RecordQueue queue;
  std::thread receiver([&] {
    LogFramer framer(FixedClock);
    for (int i = 0; i < 500; ++i) {
      // The digit marks the position: record 237 carries '7'. The explicit cast is needed because
      // braces do not allow narrowing a non-constant int.
      const std::uint8_t frame[] = {1, 'T', 2, std::uint8_t('0' + i % 10), 3, 4};
      framer.Add(frame, sizeof frame, [&](const std::string& r) { queue.Push(r); });
    }
  });
  std::vector<std::string> got;
  while (got.size() < 500) {
    // One Take() may yield no records or several, so the batches are appended until all 500 have
    // arrived.
    for (auto& r : queue.Take()) got.push_back(std::move(r));
    std::this_thread::yield();
  }
  // Joined before the assertions: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable terminates the program.
  receiver.join();
  // "<STX>" is five characters long, so adding 5 to its position lands on the digit.
  for (int i = 0; i < 500; ++i) ASSERT_EQ(got[i][got[i].find("<STX>") + 5], char('0' + i % 10)) << got[i];
}

TEST(WiFiLog, TimeAndFileNames) {
  EXPECT_EQ(FormatTimeOfDay({14, 5, 9, 7}, ":", ".", true), "14:05:09.007");
  // With the last argument false the milliseconds are left out; empty separators give the compact
  // form used in the file name.
  EXPECT_EQ(FormatTimeOfDay({14, 5, 9, 7}, "", "", false), "140509");
  // The month counts from 1, so 1 gives "01".
  EXPECT_EQ(LogFileName(2024, 1, 31, {14, 5, 9, 0}), "20240131_140509LogFile.txt");
}

TEST(WpaConfig, LinesAreConvertedToTheModulesForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"ssid=\"Wifi\"", "\"ssid\":\"Wifi\","},
      {"key_mgmt=WPA-EAP", "\"key_mgmt\":\"WPA-EAP\","},
      {"priority=5,", "\"priority\":\"5\","},
      {"network={", "\"network\":{,"},
      {"}", "}"},
      {"# a comment", "# a comment"},
      {"ssid=\"Wifi\",", "\"ssid\":\"Wifi\","},
      {"empty=", "\"empty\":\"\","},
  };
  // Key and value are each quoted once and one comma ends the pair, whether or not the input had
  // quotes or a comma. An opening brace stays unquoted, and lines without '=' pass unchanged.
  for (const auto& [line, sent] : cases) EXPECT_EQ(ConvertConfigLine(line), sent) << line;
}

TEST(WpaConfig, CertificateNamesGetALeadingSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"\"ca_cert\":\"/certs/ca.pem\",", "/certs/ca.pem"},
      {"\"ca_cert\":\"ca.pem\",", "/ca.pem"},
      {"\"ca_cert\":\"\\\\ca.pem\",", "\\\\ca.pem"},
      {"\"ca_cert\":\"C:/ca.pem\",", "C:/ca.pem"},
  };
  // Only a bare name gains the slash; one starting with a slash or backslash, or holding a drive
  // colon, is kept.
  for (const auto& [line, name] : cases) {
    CertificateNames names;
    NoteCertificateName(line, &names);
    EXPECT_EQ(names.ca, name) << line;
  }
  CertificateNames names;
  NoteCertificateName("\"client_cert\":\"c.pem\",", &names);
  NoteCertificateName("\"private_key\":\"k.pem\",", &names);
  // Keys that only contain the names name no certificate file.
  NoteCertificateName("\"private_key_passwd\":\"hidden\",", &names);
  NoteCertificateName("\"ca_cert2\":\"inner.pem\",", &names);
  EXPECT_EQ(names.client, "/c.pem");
  EXPECT_EQ(names.key, "/k.pem");
  EXPECT_EQ(names.ca, "");
}

// Returns the command's standard output, or an empty string when it cannot be started or exits
// with a non-zero status. Commands that print nothing need "&& echo ok" to tell success from
// failure.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    if (pclose(p) != 0) out.clear();
  }
  return out;
}

class WpaFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (w32::testing::findProgram("openssl").empty()) GTEST_SKIP() << "no openssl (package openssl)";
    folder = dir.root().string();
    std::filesystem::create_directories(folder + "/certs/server");
    // -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
    ASSERT_FALSE(Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test -keyout '" + folder +
                       "/client.key' -out '" + folder + "/certs/server/ca.pem' 2>/dev/null && echo ok")
                     .empty());
    ASSERT_FALSE(Shell("cp '" + folder + "/certs/server/ca.pem' '" + folder + "/client.pem' && echo ok").empty());
  }
  w32::testing::TempDir dir;
  std::string folder;
};

TEST_F(WpaFiles, WpaPassphraseOutputIsConvertedAndItsCertificatesFound) {
  if (w32::testing::findProgram("wpa_passphrase").empty()) GTEST_SKIP() << "no wpa_passphrase (package wpasupplicant)";
  const std::string generated = Shell("wpa_passphrase 'Shop Floor' 'secret-pass-1'");
  ASSERT_FALSE(generated.empty());
  // The generated block with the certificate lines of an enterprise network.
  std::string text = generated;
  // Inserting before the last brace keeps the added lines inside the network block.
  text.insert(text.rfind('}'),
              "\tca_cert=\"/certs/server/ca.pem\"\n\tclient_cert=\"client.pem\"\n"
              "\tprivate_key=\"/elsewhere/client.key\"\n\tprivate_key_passwd=\"kp\"\n\n");
  CertificateNames names;
  const std::string stream = ConvertConfiguration(text, &names);
  // The tab keeps the search off the "#psk" line, which holds the plain passphrase. The match is
  // five characters long and 64 hex digits follow it.
  const size_t psk = generated.find("\tpsk=");
  ASSERT_NE(psk, std::string::npos);
  const std::string hash = generated.substr(psk + 5, 64);
  // The stream keeps "client.pem" as written; only the noted name gains a slash. Tabs, line ends
  // and the blank line leave no trace.
  EXPECT_EQ(stream, "\"network\":{,\"ssid\":\"Shop Floor\",\"#psk\":\"secret-pass-1\",\"psk\":\"" + hash +
                        "\",\"ca_cert\":\"/certs/server/ca.pem\",\"client_cert\":\"client.pem\","
                        "\"private_key\":\"/elsewhere/client.key\",\"private_key_passwd\":\"kp\",}");
  EXPECT_EQ(names.ca, "/certs/server/ca.pem");
  EXPECT_EQ(names.client, "/client.pem");
  EXPECT_EQ(names.key, "/elsewhere/client.key");

  std::vector<std::string> asked;
  auto ask = [&](const std::string& file) {
    asked.push_back(file);
    return std::string();
  };
  // The relative tree below the folder, the folder itself, then the base name.
  EXPECT_EQ(LocateCertificateFile(folder, names.ca, ask), folder + "/certs/server/ca.pem");
  EXPECT_EQ(LocateCertificateFile(folder, names.client, ask), folder + "/client.pem");
  // Nothing exists at elsewhere/client.key below the folder, so the base name is tried directly in
  // it.
  EXPECT_EQ(LocateCertificateFile(folder, names.key, ask), folder + "/client.key");
  EXPECT_TRUE(asked.empty());
}

TEST_F(WpaFiles, AMissingCertificateIsAskedForByItsFileName) {
  std::vector<std::string> asked;
  // Captured by reference, so each assignment below changes what the next question returns.
  std::string answer;
  auto ask = [&](const std::string& file) {
    asked.push_back(file);
    return answer;
  };
  EXPECT_EQ(LocateCertificateFile(folder, "/other/missing.pem", ask), "");  // cancelled
  answer = folder + "/certs/server/ca.pem";
  // The chosen path is returned as it is, although its file name differs from the one asked for.
  EXPECT_EQ(LocateCertificateFile(folder, "/other/missing.pem", ask), answer);
  answer = folder + "/certs";  // a folder is no certificate
  EXPECT_EQ(LocateCertificateFile(folder, "/", ask), "");
  // Each call asks once, even when the answer is refused. The name "/" has no base name, hence the
  // empty last entry.
  EXPECT_EQ(asked, (std::vector<std::string>{"missing.pem", "missing.pem", ""}));
}

}  // namespace
