// The [server] table of an areas file: every key, paths beside the file, and each
// mistake told with its file and line; the areas of the same file still load.
#include "nntp/server_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "areas/area_list.h"
#include "testing/temp_dir.h"

namespace hnote::nntp {
namespace {

using ::testing::HasSubstr;

TEST(ServerTable, ReadsEveryKeyWithPathsBesideTheFile) {
  testing::TempDir dir;
  // The file sits in a subdirectory so that a path resolved against the temporary or the working
  // directory would differ from one resolved against the file's own directory.
  dir.WriteFile("etc/areas.toml",
                "[server]\n"
                "listen = [\"127.0.0.1:1119\", \"[::1]:1119\"]\n"
                "tls_listen = [\"0.0.0.0:563\"]\n"
                "certificate = \"tls/cert.pem\"\n"
                "private_key = \"/etc/ssl/private/news.pem\"\n"
                "users_file = \"users\"\n"
                "max_connections = 9\n"
                "idle_timeout_seconds = 200\n"
                "verbosity = 2\n"
                "login_required = true\n"
                "echotoss_file = \"/var/spool/fido/echotoss.log\"\n"
                "jam_echomail_file = \"echomail.jam\"\n"
                "server_name = \"news.example.org\"\n\n"
                "[[area]]\nname = \"local\"\nid = \"F/srv/fido/local\"\n");
  ServerConfig config;
  const std::string file = dir / "etc/areas.toml";
  ASSERT_EQ(ReadServerTable(file, config), "");
  EXPECT_EQ(config.listen, (std::vector<std::string>{"127.0.0.1:1119", "[::1]:1119"}));
  EXPECT_EQ(config.tls_listen, std::vector<std::string>{"0.0.0.0:563"});
  // A relative path is joined to the file's directory: etc/areas.toml and tls/cert.pem give
  // etc/tls/cert.pem. The absolute private key path checked next has to come through unchanged.
  EXPECT_EQ(config.certificate, dir / "etc/tls/cert.pem");
  EXPECT_EQ(config.private_key, "/etc/ssl/private/news.pem");
  EXPECT_EQ(config.users_file, dir / "etc/users");
  EXPECT_EQ(config.max_connections, 9);
  EXPECT_EQ(config.idle_timeout_seconds, 200);
  EXPECT_EQ(config.verbosity, 2);
  EXPECT_TRUE(config.login_required);
  EXPECT_EQ(config.echotoss_file, "/var/spool/fido/echotoss.log");
  EXPECT_EQ(config.jam_echomail_file, dir / "etc/echomail.jam");
  EXPECT_EQ(config.server_name, "news.example.org");
  EXPECT_EQ(CheckServerConfig(config), "");

  // The same file is then read for its areas. The [server] table must not disturb that loader,
  // which finds one area and notes the path of the file that held the table.
  const areas::AreasLoad load = areas::LoadAreas(file);
  ASSERT_TRUE(load.ok()) << load.error;
  ASSERT_EQ(load.list.areas.size(), 1u);
  EXPECT_EQ(load.list.server_settings_file, file);
}

TEST(ServerTable, KeepsWhatTheFileDoesNotSay) {
  testing::TempDir dir;
  dir.WriteFile("areas.toml", "[server]\nverbosity = 0\n");
  ServerConfig config;
  // Set before the read and absent from the file, so the 3 survives only if the reader leaves
  // unnamed keys alone.
  config.max_connections = 3;
  ASSERT_EQ(ReadServerTable(dir / "areas.toml", config), "");
  EXPECT_EQ(config.verbosity, 0);
  EXPECT_EQ(config.max_connections, 3);
  EXPECT_TRUE(config.listen.empty());
  // Compared with a fresh ServerConfig and not with a number, so the check holds whatever the
  // default is.
  EXPECT_EQ(config.idle_timeout_seconds, ServerConfig{}.idle_timeout_seconds);
  // A file without the table is no error, and sets nothing.
  dir.WriteFile("plain.toml", "[[area]]\nname = \"a\"\nid = \"F/x\"\n");
  ServerConfig untouched;
  EXPECT_EQ(ReadServerTable(dir / "plain.toml", untouched), "");
  EXPECT_EQ(untouched.verbosity, 1);
  // An empty path is how the area loader says that the file had no [server] table.
  EXPECT_EQ(areas::LoadAreas(dir / "plain.toml").list.server_settings_file, "");
}

TEST(ServerTable, TellsEachMistakeWithItsLine) {
  struct Case {
    const char* text;
    const char* error;  // after "FILE:"
  };
  const Case cases[] = {
      {"[server]\nlisten = \"127.0.0.1:1119\"\n", "2: listen must be a list"},
      {"[server]\nlisten = [\n  \"127.0.0.1:1119\",\n  \"localhost:119\"]\n",
       "4: listen address \"localhost:119\": \"localhost\" is not an IP address"},
      {"[server]\nmax_connections = 0\n", "2: max_connections must be a whole number from 1"},
      {"[server]\nidle_timeout_seconds = \"600\"\n", "2: idle_timeout_seconds must be a whole"},
      {"[server]\nverbosity = 3\n", "2: verbosity must be a whole number from 0 to 2"},
      {"[server]\nlogin_required = \"yes\"\n", "2: login_required must be true or false"},
      {"[server]\n\nport = 119\n", "3: unknown key port in server (listen, tls_listen"},
      {"[server]\ncertificate = 5\n", "2: certificate must be a text in quotes"},
      {"[server]\nusers_file = \"\"\n", "2: users_file is empty"},
      {"[server]\nserver_name = \"two words\"\n", "2: server_name must be one word"},
      {"server = 1\n", "1: server must be a table"},
      {"[server]\nlisten = [\n", "2: "},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    dir.WriteFile("areas.toml", c.text);
    ServerConfig config;
    // The path and the row's text are joined by a colon, so the first row expects areas.toml:2:
    // listen must be a list. A substring match leaves the rest of the wording free.
    EXPECT_THAT(ReadServerTable(dir / "areas.toml", config),
                HasSubstr(dir / "areas.toml:" + c.error))
        << c.text;
  }
}

// Keys that are valid one by one can still be wrong together. The defaults pass; then each step
// sets up one bad combination and clears it before the next, so that only one complaint is
// possible at a time.
TEST(ServerTable, TheSettingsTakenTogetherAreChecked) {
  ServerConfig config;
  EXPECT_EQ(CheckServerConfig(config), "");
  config.certificate = "/etc/cert.pem";
  EXPECT_THAT(CheckServerConfig(config), HasSubstr("needs its private key"));
  config.certificate.clear();
  config.tls_listen = {"127.0.0.1:563"};
  EXPECT_THAT(CheckServerConfig(config), HasSubstr("need a certificate"));
  config.tls_listen.clear();
  config.listen = {"127.0.0.1"};
  EXPECT_THAT(CheckServerConfig(config), HasSubstr("is not ADDRESS:PORT"));
}

}  // namespace
}  // namespace hnote::nntp
