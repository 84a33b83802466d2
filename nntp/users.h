// Who may log in to the news server: a users file of NAME:HASH lines ('#' starts a
// comment), the hashes made by crypt(3) with yescrypt ("$y$") or bcrypt ("$2b$"), and
// the Gatekeeper that checks logins against it. The file is read again for each
// login, so that `msgbase user add` takes effect without a restart.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nntp/newsroom.h"
#include "nntp/server_config.h"

namespace hnote::nntp {

inline constexpr char kDefaultUsersFile[] = "/etc/hangnote/users";

enum class HashMethod { kYescrypt, kBcrypt };

// A new hash of the password with a fresh random salt; nullopt when libcrypt cannot
// make one (the reason in *problem).
std::optional<std::string> HashPassword(std::string_view password, HashMethod method,
                                        std::string* problem = nullptr);
// Whether the password gives that hash, compared in constant time. Hashes of another
// method than yescrypt or bcrypt (DES, MD5, a password in the clear) never match.
bool PasswordMatches(std::string_view password, const std::string& hash);
// Whether the hash is of a method the server accepts.
bool AcceptedHash(std::string_view hash);

// Why a name cannot be a user's ("" when it can): empty, a colon, a control
// character, spaces around it, a '#' in front.
std::string UserNameProblem(std::string_view name);

struct UserEntry {
  std::string name;
  std::string hash;
  int line = 0;
};
struct UsersFile {
  std::vector<UserEntry> users;
  std::vector<std::string> lines;     // every line as read, comments included
  std::vector<std::string> warnings;  // "FILE:LINE: why" of each line not taken
  std::string problem;                // why the file could not be read; empty when it was
  bool missing = false;               // it is not there (then nobody can log in)
};
UsersFile ReadUsersFile(const std::string& path);

// The user of that name in any letter case, or null.
const UserEntry* FindUser(const UsersFile& file, std::string_view name);

// Adds the user's line, or replaces it, keeping every other line as it was; the file
// is replaced whole, mode 0600 (or the owner's and group's bits it had), its owner and
// group kept. Empty when done, else why not.
std::string StoreUser(const std::string& path, std::string_view name, const std::string& hash);
// Takes the user's line out. Empty when done, else why not (no such user among them).
std::string DeleteUser(const std::string& path, std::string_view name);

class UsersGatekeeper : public Gatekeeper {
 public:
  using Log = std::function<void(int level, const std::string& text)>;
  // Tells in the log at once when the file is missing, cannot be read, or may be read
  // by others than its owner and group.
  UsersGatekeeper(const ServerConfig& config, Log log = {});
  bool CheckPassword(std::string_view user, std::string_view password) override;
  bool LoginRequired() const override { return login_required_; }
  const std::string& path() const { return path_; }

 private:
  void Tell(int level, const std::string& text) const;
  UsersFile Read() const;

  std::string path_;
  bool login_required_ = false;
  Log log_;
};

}  // namespace hnote::nntp
