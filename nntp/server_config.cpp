// The [server] table of our TOML areas file, read with the same TOML library as the
// areas themselves, so a mistake is told with its file and line.
#include "nntp/server_config.h"

#include <toml++/toml.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "nntp/server.h"

namespace hnote::nntp {

namespace {

// Carries a finished "FILE:LINE: why" message from Fail, however deep in the reading, straight out
// to ReadServerTable, which catches it and returns the text as an ordinary result.
struct TableError {
  std::string text;
};

// Keeps references, so the file name and the config must outlive it; ReadServerTable uses it as a
// temporary within one statement. Settings are stored as their keys are visited, so when a later
// key fails, the earlier ones have already changed config.
class TableReader {
 public:
  TableReader(const std::string& file, ServerConfig& config) : file_(file), config_(config) {}

  void Read(const toml::table& root) {
    const toml::node* node = root.get("server");
    // A file without the table is no mistake: config keeps what it held.
    if (node == nullptr) return;
    const toml::table* table = node->as_table();
    if (table == nullptr) Fail(*node, "server must be a table, given as [server]");
    // toml++ keeps a table's keys sorted, so of several mistakes the one told is the first by key
    // name, not by line.
    for (const auto& [key, value] : *table) Key(key.str(), value);
  }

 private:
  // Never returns, which lets callers use a value right after the check that guards it.
  [[noreturn]] void Fail(const toml::node& node, const std::string& why) const {
    throw TableError{file_ + ":" + std::to_string(node.source().begin.line) + ": " + why};
  }

  // Takes the exact type, without conversion: server_name = 5 is refused, not read as "5".
  std::string Text(const toml::node& node, std::string_view key) const {
    const std::optional<std::string> value = node.value_exact<std::string>();
    if (!value) Fail(node, std::string(key) + " must be a text in quotes");
    return *value;
  }

  // A file named in the areas file: a relative one is beside it.
  std::string Path(const toml::node& node, std::string_view key) const {
    const std::string path = Text(node, key);
    if (path.empty()) Fail(node, std::string(key) + " is empty");
    if (path.front() == '/') return path;
    // With the areas file "/etc/x/areas.toml", "cert.pem" becomes "/etc/x/cert.pem". When the
    // areas file was named without a directory, the path stays as written and so is relative to
    // the working directory.
    const std::size_t slash = file_.rfind('/');
    return slash == std::string::npos ? path : file_.substr(0, slash + 1) + path;
  }

  int Number(const toml::node& node, std::string_view key, int64_t low, int64_t high) const {
    // The range is checked in 64 bits before narrowing, so 4294967297 is refused and cannot wrap
    // to 1. The bounds callers pass must themselves fit an int.
    const std::optional<int64_t> value = node.value_exact<int64_t>();
    if (!value || *value < low || *value > high) {
      Fail(node, std::string(key) + " must be a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high));
    }
    return static_cast<int>(*value);
  }

  std::vector<std::string> Addresses(const toml::node& node, std::string_view key) const {
    const toml::array* array = node.as_array();
    if (array == nullptr) {
      Fail(node, std::string(key) + " must be a list, e.g. [\"127.0.0.1:1119\", \"[::1]:1119\"]");
    }
    std::vector<std::string> addresses;
    for (const toml::node& item : *array) {
      const std::string text = Text(item, key);
      std::string error;
      // Parsing here only checks the address; the text itself is stored. Failing on the item, not
      // the array, gives the item's own line in a list spread over several.
      if (!ParseListenAddress(text, error)) Fail(item, error);
      addresses.push_back(text);
    }
    return addresses;
  }

  void Key(std::string_view key, const toml::node& value) {
    if (key == "listen") {
      config_.listen = Addresses(value, key);
    } else if (key == "tls_listen") {
      config_.tls_listen = Addresses(value, key);
    } else if (key == "certificate") {
      config_.certificate = Path(value, key);
    } else if (key == "private_key") {
      config_.private_key = Path(value, key);
    } else if (key == "users_file") {
      config_.users_file = Path(value, key);
    } else if (key == "max_connections") {
      config_.max_connections = Number(value, key, 1, 100000);
    } else if (key == "idle_timeout_seconds") {
      config_.idle_timeout_seconds = Number(value, key, 1, 86400);
    } else if (key == "verbosity") {
      config_.verbosity = Number(value, key, 0, 2);
    } else if (key == "login_required") {
      const std::optional<bool> flag = value.value_exact<bool>();
      if (!flag) Fail(value, "login_required must be true or false");
      config_.login_required = *flag;
    } else if (key == "echotoss_file") {
      config_.echotoss_file = Path(value, key);
    } else if (key == "jam_echomail_file") {
      config_.jam_echomail_file = Path(value, key);
    } else if (key == "server_name") {
      config_.server_name = Text(value, key);
      // Text lets an empty string through, so emptiness is tested here along with blanks and line
      // breaks.
      if (config_.server_name.empty() ||
          config_.server_name.find_first_of(" \t\r\n") != std::string::npos) {
        Fail(value, "server_name must be one word, e.g. news.example.org");
      }
    } else {
      // A misspelt key stops the reading, so it cannot pass unnoticed as a default. A new key
      // needs both a branch above and its name in this message.
      Fail(value, "unknown key " + std::string(key) +
                      " in server (listen, tls_listen, certificate, private_key, users_file, "
                      "max_connections, idle_timeout_seconds, verbosity, login_required, "
                      "echotoss_file, jam_echomail_file, server_name)");
    }
  }

  const std::string& file_;
  ServerConfig& config_;
};

}  // namespace

std::string ReadServerTable(const std::string& toml_file, ServerConfig& config) {
  try {
    // The whole file is parsed before any setting is stored, so a syntax error anywhere, even
    // outside [server], leaves config untouched.
    const toml::table root = toml::parse_file(toml_file);
    TableReader(toml_file, config).Read(root);
  } catch (const toml::parse_error& error) {
    return toml_file + ":" + std::to_string(error.source().begin.line) + ": " +
           std::string(error.description());
  } catch (const TableError& error) {
    return error.text;
  }
  return "";
}

// Repeats the address and range checks because command-line values do not pass through
// TableReader. The first problem found is returned.
std::string CheckServerConfig(const ServerConfig& config) {
  std::string error;
  for (const std::vector<std::string>* list : {&config.listen, &config.tls_listen}) {
    for (const std::string& address : *list) {
      if (!ParseListenAddress(address, error)) return error;
    }
  }
  // True when exactly one of the two is set; both or neither passes.
  if (config.certificate.empty() != config.private_key.empty()) {
    return "a certificate needs its private key and a key its certificate (certificate and "
           "private_key, or --cert and --key)";
  }
  // The pair check above has already run, so an empty certificate here means there is no key
  // either.
  if (!config.tls_listen.empty() && config.certificate.empty()) {
    return "TLS-only addresses (tls_listen, --tls-listen) need a certificate and its key";
  }
  if (config.max_connections < 1) return "the connection limit must be 1 or more";
  if (config.idle_timeout_seconds < 1) return "the idle timeout must be 1 second or more";
  if (config.verbosity < 0 || config.verbosity > 2) return "the verbosity is 0, 1 or 2";
  return "";
}

}  // namespace hnote::nntp
