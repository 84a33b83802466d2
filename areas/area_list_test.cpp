// Areas files of the three forms, written to a temporary directory and read back.
#include "areas/area_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_clock.h"
#include "testing/fake_host.h"
#include "testing/temp_dir.h"

namespace hnote::areas {
namespace {

using ::testing::HasSubstr;

// One line per area: name id kind charset address origin description read post.
std::string Summary(const Area& a) {
  std::string read, post;
  for (const std::string& r : a.read) read += r + ",";
  for (const std::string& p : a.post) post += p + ",";
  return a.name + "|" + a.id + "|" + KindName(a.kind) + "|" + a.charset + "|" + a.address + "|" +
         a.origin + "|" + a.description + "|" + read + "|" + post;
}

std::vector<std::string> Summaries(const AreasLoad& load) {
  std::vector<std::string> lines;
  for (const Area& area : load.list.areas) lines.push_back(Summary(area));
  return lines;
}

struct FormCase {
  const char* what;
  // Files to write: name, text; the first is the one read.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> expected;
};

class AreasForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(AreasForms, ReadsEveryArea) {
  testing::TempDir dir;
  for (const auto& [name, text] : GetParam().files) dir.WriteFile(name, text);
  const AreasLoad load = LoadAreas(dir / GetParam().files[0].first);
  ASSERT_TRUE(load.ok()) << load.error;
  std::vector<std::string> expected;
  for (std::string line : GetParam().expected) {
    // @ stands for the temporary directory.
    for (std::size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, dir.path());
    expected.push_back(line);
  }
  EXPECT_EQ(Summaries(load), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AreasForms,
    ::testing::Values(
        FormCase{"toml",
                 {{"areas.toml", R"(# the areas of this point
[defaults]
address = "2:5020/1.4"
charset = "CP866"
post = ["alice"]

[[area]]
name = "ru.linux.chainik"
id = "S/srv/fido/ru.linux.chainik"
kind = "echo"
description = "Линукс для чайников"
origin = "Hangnote at home"
read = ["*"]
post = ["alice", "bob"]

[[area]]
name = "netmail"
id = "F/srv/fido/netmail"
kind = "net"
charset = "LATIN-1"
address = "2:5020/1"
)"}},
                 {"ru.linux.chainik|S/srv/fido/ru.linux.chainik|echo|CP866|2:5020/1.4|Hangnote at "
                  "home|Линукс для чайников|*,|alice,bob,",
                  "netmail|F/srv/fido/netmail|net|LATIN-1|2:5020/1||||*,|alice,"}}));

}  // namespace
}  // namespace hnote::areas
