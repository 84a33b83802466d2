#include "nntp/users.h"

#include <crypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/own_files.h"
#include "support/text.h"
#include "tool/charset.h"

namespace hnote::nntp {

namespace {

// A users file of a few thousand lines is far below this; more is no users file.
constexpr std::size_t kMaxUsersFile = std::size_t{4} << 20;
constexpr std::size_t kMaxNameBytes = 128;

struct Freed {
  void operator()(void* data) const { std::free(data); }
};

// crypt_ra's answer for the phrase and setting; empty when it made none.
std::string Crypt(std::string_view password, const std::string& setting) {
  std::string phrase(password);
  void* data = nullptr;
  int size = 0;
  const char* hash = crypt_ra(phrase.c_str(), setting.c_str(), &data, &size);
  std::unique_ptr<void, Freed> owned(data);
  std::string result = hash != nullptr ? hash : "";
  // libcrypt's failure tokens begin with '*', which no hash does.
  if (!result.empty() && result[0] == '*') result.clear();
  // Nothing of the password stays behind in freed memory.
  if (data != nullptr) explicit_bzero(data, static_cast<std::size_t>(size));
  explicit_bzero(phrase.data(), phrase.size());
  return result;
}

bool SameInConstantTime(std::string_view a, std::string_view b) {
  // The length of a hash of one method tells nothing; the bytes are all compared.
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differ == 0;
}

std::string Upper(std::string_view name) { return tool::UpperUtf8(name); }

// A hash to check passwords of unknown names against, so that an answer takes as long
// for a name that is not there as for one that is.
const std::string& DecoyHash() {
  static std::once_flag once;
  static std::string hash;
  std::call_once(once,
                 [] { hash = HashPassword("no such user", HashMethod::kYescrypt).value_or(""); });
  return hash;
}

// The mode of a new users file: 0600, or the owner's and group's bits of the file it
// replaces (a sysop may let the server's group read it), never any for others.
unsigned UsersFileMode(const std::string& path) {
  const std::optional<unsigned> old = PermissionBits(path);
  return old ? (*old & 0660) | 0600 : 0600;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

std::optional<std::string> HashPassword(std::string_view password, HashMethod method,
                                        std::string* problem) {
  const char* prefix = method == HashMethod::kBcrypt ? "$2b$" : "$y$";
  // crypt(3) reads the password up to its first NUL: the hash would be of what comes
  // before it alone, and let in whoever typed that.
  if (password.find('\0') != std::string_view::npos) {
    if (problem != nullptr) *problem = "a password cannot hold a NUL byte";
    return std::nullopt;
  }
  // count 0: the library's default cost; no random bytes given: it takes them from
  // the system.
  char* setting = crypt_gensalt_ra(prefix, 0, nullptr, 0);
  std::unique_ptr<void, Freed> owned_setting(setting);
  if (setting == nullptr) {
    if (problem != nullptr) *problem = "libcrypt cannot make a salt for " + std::string(prefix);
    return std::nullopt;
  }
  std::string hash = Crypt(password, setting);
  if (hash.empty()) {
    if (problem != nullptr) *problem = "libcrypt cannot hash with " + std::string(prefix);
    return std::nullopt;
  }
  return hash;
}

bool AcceptedHash(std::string_view hash) {
  return hash.starts_with("$y$") || hash.starts_with("$2b$") || hash.starts_with("$2y$");
}

bool PasswordMatches(std::string_view password, const std::string& hash) {
  // crypt(3) reads a password up to its first NUL: "a\0b" would pass for "a".
  if (!AcceptedHash(hash) || password.find('\0') != std::string_view::npos) return false;
  const std::string made = Crypt(password, hash);
  return !made.empty() && SameInConstantTime(made, hash);
}

std::string UserNameProblem(std::string_view name) {
  if (name.empty()) return "a user name cannot be empty";
  if (name.size() > kMaxNameBytes) {
    return "a user name is at most " + std::to_string(kMaxNameBytes) + " bytes long";
  }
  if (name.find(':') != std::string_view::npos) return "a user name cannot hold a colon";
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return "a user name cannot hold a control character";
    }
  }
  if (name.front() == ' ' || name.back() == ' ') {
    return "a user name cannot begin or end with a space";
  }
  if (name.front() == '#') return "a user name cannot begin with '#', which starts a comment";
  if (!IsUtf8(name)) return "a user name must be UTF-8";
  return "";
}

UsersFile ReadUsersFile(const std::string& path) {
  UsersFile file;
  OwnFileRead read = ReadOwnFile(path, kMaxUsersFile);
  if (!read.problem.empty()) {
    file.missing = read.missing;
    file.problem = "cannot read the users file: " + read.problem;
    return file;
  }
  file.lines = SplitLines(read.content);
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    const std::string& line = file.lines[i];
    const int number = static_cast<int>(i + 1);
    const std::string trimmed = TrimBoth(line, ' ');
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      file.warnings.push_back(where + "a line is NAME:HASH, and this one has no colon");
      continue;
    }
    // Blanks after the hash are no part of it (an editor may leave them).
    UserEntry entry{line.substr(0, colon), TrimTrailing(line.substr(colon + 1), ' '), number};
    if (const std::string problem = UserNameProblem(entry.name); !problem.empty()) {
      file.warnings.push_back(where + problem);
      continue;
    }
    if (!AcceptedHash(entry.hash)) {
      file.warnings.push_back(where + "the password of " + entry.name +
                              " is no yescrypt or bcrypt hash, so that user cannot log in; "
                              "set it again with msgbase user add");
      continue;
    }
    if (FindUser(file, entry.name) != nullptr) {
      file.warnings.push_back(where + entry.name + " is there twice; the first line counts");
      continue;
    }
    file.users.push_back(std::move(entry));
  }
  return file;
}

const UserEntry* FindUser(const UsersFile& file, std::string_view name) {
  const std::string wanted = Upper(name);
  for (const UserEntry& user : file.users) {
    if (Upper(user.name) == wanted) return &user;
  }
  return nullptr;
}

namespace {

// Whether a line of the users file is an entry of the user whose name in upper case is
// wanted, as a change of that user finds it.
bool IsLineOf(const std::string& line, const std::string& wanted) {
  const std::size_t colon = line.find(':');
  return colon != std::string::npos && TrimBoth(line, ' ')[0] != '#' &&
         Upper(line.substr(0, colon)) == wanted;
}

}  // namespace

std::string StoreUser(const std::string& path, std::string_view name, const std::string& hash) {
  if (std::string problem = UserNameProblem(name); !problem.empty()) return problem;
  if (!AcceptedHash(hash) || hash.find_first_of(":\r\n") != std::string::npos) {
    return "the hash is no yescrypt or bcrypt hash";
  }
  // Another user add or delete between the reading and the replacing would be undone.
  const DirectoryLock lock(path);
  if (!lock.problem().empty()) return "cannot lock the users file: " + lock.problem();
  UsersFile file = ReadUsersFile(path);
  if (!file.problem.empty() && !file.missing) return file.problem;
  const std::string wanted = Upper(name);
  const std::string entry = std::string(name) + ":" + hash;
  bool replaced = false;
  std::vector<std::string> lines;
  for (const std::string& line : file.lines) {
    const bool same = IsLineOf(line, wanted);
    if (!same) {
      lines.push_back(line);
    } else if (!replaced) {
      lines.push_back(entry);
      replaced = true;
    }
  }
  if (!replaced) lines.push_back(entry);
  const std::string problem = ReplaceFile(path, Joined(lines), UsersFileMode(path));
  return problem.empty() ? "" : "cannot write the users file: " + problem;
}

std::string DeleteUser(const std::string& path, std::string_view name) {
  const DirectoryLock lock(path);
  if (!lock.problem().empty()) return "cannot lock the users file: " + lock.problem();
  UsersFile file = ReadUsersFile(path);
  if (!file.problem.empty()) return file.problem;
  const std::string wanted = Upper(name);
  std::vector<std::string> lines;
  bool found = false;
  for (const std::string& line : file.lines) {
    const bool same = IsLineOf(line, wanted);
    found = found || same;
    if (!same) lines.push_back(line);
  }
  if (!found) return "the users file " + path + " has no user " + std::string(name);
  const std::string problem = ReplaceFile(path, Joined(lines), UsersFileMode(path));
  return problem.empty() ? "" : "cannot write the users file: " + problem;
}

UsersGatekeeper::UsersGatekeeper(const ServerConfig& config, Log log)
    : path_(config.users_file.empty() ? kDefaultUsersFile : config.users_file),
      login_required_(config.login_required),
      log_(std::move(log)) {
  const UsersFile file = Read();
  if (file.problem.empty()) {
    Tell(1, "users file " + path_ + ": " + std::to_string(file.users.size()) + " users");
  }
}

void UsersGatekeeper::Tell(int level, const std::string& text) const {
  if (log_) log_(level, text);
}

UsersFile UsersGatekeeper::Read() const {
  UsersFile file = ReadUsersFile(path_);
  if (file.missing) {
    Tell(0, "no users file at " + path_ + ": nobody can log in");
  } else if (!file.problem.empty()) {
    Tell(0, file.problem + "; nobody can log in");
  } else if (const std::optional<unsigned> mode = PermissionBits(path_); mode && (*mode & 0004)) {
    char bits[16];
    std::snprintf(bits, sizeof bits, "%04o", *mode);
    Tell(0, "warning: the users file " + path_ + " may be read by anyone (mode " + bits +
                "); chmod 600 it");
  }
  for (const std::string& warning : file.warnings) Tell(0, warning);
  return file;
}

bool UsersGatekeeper::CheckPassword(std::string_view user, std::string_view password) {
  const UsersFile file = Read();
  const UserEntry* entry = FindUser(file, user);
  if (entry == nullptr) {
    // As long as for a user who is there; the name is not logged, since a client
    // that typed its password in its place would have it written down.
    PasswordMatches(password, DecoyHash());
    Tell(1, "login refused: a name not in the users file");
    return false;
  }
  if (!PasswordMatches(password, entry->hash)) {
    Tell(1, "login refused: wrong password for " + entry->name);
    return false;
  }
  return true;
}

}  // namespace hnote::nntp
