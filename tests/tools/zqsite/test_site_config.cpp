// zqsite.yaml: the example in the repository is valid, and every mistake
// is named by line and field.
#include "config_files.h"
#include "site_config.h"

#include <gtest/gtest.h>

#include "broker.h"
#include "zqsite_command.h"

#include <sys/stat.h>

using namespace zqsite;

namespace {

// Loads configuration text into a SiteConfig and compares the errors that come back with expected
// ones, in two stages. LoadConfigFile or LoadConfigText fills the SiteConfig and returns the
// mistakes in the text; CheckConfigFiles then takes that filled SiteConfig and returns the named
// files that cannot be used, so it has to run second. Two case tables feed the parameterized
// tests, one table per stage, and the last test runs the program itself to see how both kinds of
// result become output and exit codes. Tests share no state: each makes its own SiteConfig or
// works through the program, and files are written to a TempDir of its own.
TEST(ZqsiteConfig, ExampleInTheRepositoryIsValid) {
  SiteConfig c;
  const auto errors = LoadConfigFile(ZQSITE_EXAMPLE_CONFIG, c);
  for (const auto &e : errors)
    ADD_FAILURE() << e.Text();
  // /etc/zqsite/admin.pw and /var/lib/zqsite are an installation's, not a
  // checkout's: the machine's business, not mistakes in the file.
  for (const auto &e : CheckConfigFiles(c, ZQSITE_EXAMPLE_CONFIG))
    EXPECT_TRUE(e.field == "users[0].password_file" || e.field == "storage.url") << e.Text();
  EXPECT_EQ(c.siteId, "demo");
  // ASSERT rather than EXPECT: the lines below index zones[0] and zones[1], which would read past
  // the end of a shorter list.
  ASSERT_EQ(c.zones.size(), 2u);
  EXPECT_EQ(c.zones[0].name, "大门");
  EXPECT_EQ(c.zones[0].kind, ZoneKind::MusterPoint);
  EXPECT_EQ(c.zones[1].capacity, 10);
  EXPECT_EQ(c.storage.SqlitePath(), "/var/lib/zqsite/site.db");
  EXPECT_EQ(c.http.port, 8470);
  EXPECT_EQ(c.rules.size(), 5u);
  // at(0) throws on an empty list, which gtest reports as a failure of this test, where [0] would
  // be undefined behaviour.
  EXPECT_EQ(c.tags.at(0).label, "张三");
  EXPECT_EQ(c.broker.clientId, "zqsite-demo");
}

// One faulty text and the error it must produce. The line and field have to match exactly, while
// the message only has to contain the given words, so wording around them may change freely.
struct BadCase {
  // Becomes the last part of the test's name, so it must be unique within the table and made of
  // characters gtest accepts there.
  const char *name;
  const char *yaml;
  // Counted from 1, where the faulty entry stands: "site_id: a\nsiteid: b\n" expects 2. Adding a
  // line to a case's text moves this number too.
  int line;
  // The path to the value, with list indexes from 0, as in zones[0].readers[0]. An empty string
  // demands an error that carries no field, as for text that cannot be parsed.
  const char *field;
  // An empty string matches any message, because find("") returns 0 and not npos; NotYaml uses
  // this to leave the parser's wording open.
  const char *says;
};

class BadConfig : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadConfig, NamesLineAndField) {
  SiteConfig c;
  const auto errors = LoadConfigText(GetParam().yaml, "t.yaml", c);
  ASSERT_FALSE(errors.empty());
  // One single error must carry the line, the field and the words together. Further errors in the
  // same text are tolerated, so a case may trigger more than one.
  bool found = false;
  for (const auto &e : errors) {
    if (e.line == GetParam().line && e.field == GetParam().field &&
        e.message.find(GetParam().says) != std::string::npos)
      found = true;
  }
  // Gathers every error reported, so that a failing case shows what was said in place of the
  // expected error.
  std::string all;
  for (const auto &e : errors)
    all += e.Text() + "\n";
  EXPECT_TRUE(found) << all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadConfig,
    ::testing::Values(
        BadCase{"UnknownTopField", "site_id: a\nsiteid: b\n", 2, "siteid", "unknown field"},
        BadCase{"UnknownZoneField", "zones:\n  - { id: a, readers: [g/r], colour: red }\n", 2,
                "zones[0].colour", "unknown field"},
        BadCase{"ZoneWithoutReaders", "zones:\n  - { id: a }\n", 2, "zones[0].readers",
                "at least one reader"},
        BadCase{"ReaderNotGatewaySlashReader", "zones:\n  - id: a\n    readers: [justone]\n", 3,
                "zones[0].readers[0]", "gateway/reader"},
        BadCase{"ReaderAddressOutOfRange", "zones:\n  - { id: a, readers: [g/r/70000] }\n", 2,
                "zones[0].readers[0]", "gateway/reader"},
        BadCase{"ReaderInTwoZones",
                "zones:\n  - { id: a, readers: [g/r] }\n  - { id: b, readers: [g/r] }\n", 3,
                "zones[1].readers", "already in zone 'a'"},
        BadCase{"ZoneTwice",
                "zones:\n  - { id: a, readers: [g/r] }\n  - { id: a, readers: [g/s] }\n", 3,
                "zones[1].id", "names two zones"},
        BadCase{"NegativeEnter", "zones:\n  - { id: a, readers: [g/r], enter_after_s: -1 }\n", 2,
                "zones[0].enter_after_s", "not a number"},
        BadCase{"BadKind", "zones:\n  - { id: a, readers: [g/r], kind: hall }\n", 2,
                "zones[0].kind", "area, muster_point"},
        BadCase{"UidNotHex", "tags:\n  - { uid: XYZ, label: a }\n", 2, "tags[0].uid", "hex"},
        BadCase{"UidTwice", "tags:\n  - { uid: ab }\n  - { uid: AB }\n", 3, "tags[1].uid",
                "listed twice"},
        BadCase{"RuleUnknownKind", "rules:\n  - { kind: fire }\n", 2, "rules[0].kind",
                "not one of"},
        BadCase{"RuleZoneMissing",
                "zones:\n  - { id: a, readers: [g/r] }\nrules:\n  - { kind: overstay, zone: b, "
                "after_s: 5 }\n",
                4, "rules[0].zone", "no zone 'b'"},
        BadCase{"RuleWithoutGroups", "rules:\n  - { kind: not_seen, after_s: 5 }\n", 2,
                "rules[0].groups", "missing"},
        BadCase{"CapacityRuleOnZoneWithout",
                "zones:\n  - { id: a, readers: [g/r] }\nrules:\n  - { kind: capacity, zone: a }\n",
                4, "rules[0].zone", "no capacity"},
        BadCase{"UserBadRole", "users:\n  - { name: u, role: root, password_file: /x }\n", 2,
                "users[0].role", "viewer, operator, admin"},
        BadCase{"BrokerUrl", "broker:\n  url: http://x\n", 2, "broker.url", "mqtt://"},
        BadCase{"BrokerUrlAndUrls", "broker:\n  urls: [mqtt://a]\n  url: mqtt://b\n", 2,
                "broker.urls", "not both"},
        BadCase{"BrokerUrlsBadEntry", "broker:\n  urls: [mqtt://a, mqtt://b:http]\n", 2,
                "broker.urls", "'mqtt://b:http' is not mqtt://"},
        BadCase{"ListenWithoutPort", "http: { listen: localhost }\n", 1, "http.listen",
                "HOST:PORT"},
        BadCase{"StorageScheme", "storage: { url: mysql://x }\n", 1, "storage.url", "sqlite://"},
        BadCase{"RetentionZero", "storage:\n  retention_days: 0\n", 2, "storage.retention_days",
                "whole number"},
        BadCase{"GapWaitNegative", "ingest:\n  gap_wait_s: -1\n", 2, "ingest.gap_wait_s",
                "not a number from"},
        BadCase{"NotYaml", "zones: [\n", 2, "", ""},
        // 张三 saved as GBK.
        BadCase{"NotUtf8", "site_id: a\ntags:\n  - { uid: ab, label: \xD5\xC5\xC8\xFD }\n", 3, "",
                "byte \\xD5 is not UTF-8; save the file as UTF-8"}),
    [](const auto &info) { return std::string(info.param.name); });

// Files the configuration names that this machine lacks, or keeps open to
// everyone: the file itself is valid, and each one is named by its field.
struct MachineCase {
  const char *name;
  std::string yaml; // "{dir}" stands for a folder of the test's
  // Compared with the only entry CheckConfigFiles may return, so a case's text must name exactly
  // one unusable file or folder.
  const char *field;
  const char *says;
};

class MachineFiles : public ::testing::TestWithParam<MachineCase> {};

// Loading must give no errors at all before the files are checked, which proves that the complaint
// comes from the second stage and not from the text.
TEST_P(MachineFiles, AreNotMistakesInTheFileButAreNamed) {
  zqtest::TempDir dir;
  const std::string secret = dir.Write("open.pw", "secret\n");
  // Sets the mode outright so that it does not depend on the umask: 0644 lets group and others
  // read, which UserPasswordReadableByOthers needs.
  chmod(secret.c_str(), 0644);
  std::string yaml = GetParam().yaml;
  // Replaces each "{dir}", five characters long, searching from the start again every time until
  // none is left. It ends because the folder's path does not itself contain "{dir}".
  for (std::size_t at; (at = yaml.find("{dir}")) != std::string::npos;)
    yaml.replace(at, 5, dir.path());
  SiteConfig c;
  const auto errors = LoadConfigText(yaml, "t.yaml", c);
  for (const auto &e : errors)
    ADD_FAILURE() << e.Text();
  const auto unusable = CheckConfigFiles(c, "t.yaml");
  // Exactly one, which also guards the [0] below. In CertificateMissing the world-readable open.pw
  // serves as cert_file, so this also shows that the readability complaint is not made about a
  // certificate.
  ASSERT_EQ(unusable.size(), 1u);
  EXPECT_EQ(unusable[0].field, GetParam().field) << unusable[0].Text();
  EXPECT_NE(unusable[0].message.find(GetParam().says), std::string::npos) << unusable[0].Text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MachineFiles,
    ::testing::Values(
        MachineCase{"UserPasswordMissing",
                    "users:\n  - { name: u, role: viewer, password_file: /nonexistent/pw }\n",
                    "users[0].password_file", "cannot read /nonexistent/pw"},
        MachineCase{"UserPasswordReadableByOthers",
                    "users:\n  - { name: u, role: admin, password_file: {dir}/open.pw }\n",
                    "users[0].password_file", "readable by others"},
        MachineCase{"BrokerPasswordMissing", "broker:\n  password_file: /nonexistent/b.pw\n",
                    "broker.password_file", "cannot read"},
        MachineCase{"BrokerCaMissing", "broker:\n  ca_file: /nonexistent/ca.pem\n",
                    "broker.ca_file", "cannot read"},
        MachineCase{"StoragePasswordMissing",
                    "storage:\n  url: postgresql://h/db\n  password_file: /nonexistent/db.pw\n",
                    "storage.password_file", "cannot read"},
        MachineCase{"CertificateMissing",
                    "http:\n  tls: { cert_file: {dir}/open.pw, key_file: /nonexistent/k }\n",
                    "http.tls.key_file", "cannot read"},
        MachineCase{"PageFolderMissing", "http:\n  static_dir: /nonexistent/web\n",
                    "http.static_dir", "not a folder"},
        MachineCase{"DatabaseFolderMissing", "storage:\n  url: sqlite:///nonexistent/site.db\n",
                    "storage.url", "/nonexistent, the database's folder, is not"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ZqsiteConfig, CheckConfigWarnsAboutTheMachineAndFailsOnlyOnMistakes) {
  zqtest::TempDir dir;
  const std::string missing =
      "users:\n  - { name: u, role: viewer, password_file: /nonexistent/pw }\n";
  const std::string onlyMachine = dir.Write("machine.yaml", missing);
  // The names rc and out are assigned again through std::tie for each later run, so every
  // expectation has to stand before the next run.
  auto [rc, out] = zqtest::RunZqsite("--check-config -c " + onlyMachine);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("warning: " + onlyMachine + ":2: users[0].password_file: cannot read"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("configuration is valid"), std::string::npos) << out;
  EXPECT_NE(out.find("1 file(s) it names cannot be used on this machine"), std::string::npos)
      << out;

  // A mistake in the file fails the check; the machine's warnings still show.
  const std::string both = dir.Write("both.yaml", missing + "siteid: x\n");
  // Exit code 2 now comes from the unknown field alone, since the same missing password file left
  // the code at 0 above.
  std::tie(rc, out) = zqtest::RunZqsite("--check-config -c " + both);
  EXPECT_EQ(rc, 2) << out;
  EXPECT_NE(out.find(both + ":3: siteid: unknown field"), std::string::npos) << out;
  EXPECT_NE(out.find("warning: " + both + ":2: users[0].password_file"), std::string::npos) << out;
  EXPECT_EQ(out.find("configuration is valid"), std::string::npos) << out;

  // A run cannot go on without the file: it refuses to start, and says why.
  std::tie(rc, out) = zqtest::RunZqsite("-c " + onlyMachine);
  // The same file that passed --check-config with 0 ends a real start with 2, and the complaint is
  // now prefixed "zqsite:" where the check printed "warning:".
  EXPECT_EQ(rc, 2) << out;
  EXPECT_NE(out.find("zqsite: " + onlyMachine + ":2: users[0].password_file: cannot read"),
            std::string::npos)
      << out;
}

} // namespace
