// The area as a whole: its location, the scan that tells which numbers exist,
// the counts, and the last-read store.
#include "msgbase/msgdir/msgdir_area.h"

#include <bit>
#include <charconv>
#include <cstring>

#include "platform/dos_path.h"
#include "support/fido_address.h"
#include "support/file_access.h"
#include "support/le_coding.h"
#include "support/text.h"

namespace hnote {

MsgDirArea::MsgDirArea() = default;

MsgDirArea::~MsgDirArea() {
  if (s_.MessageOpen) s_.MessageFile.CloseFile();
  if (s_.Building) DiscardNewMessage();
}

namespace {

std::string CanonicalName(int32_t number) {
  return NumberToText(number) + std::string(kMsgDirMessageExt);
}

// How well a name found for a number stands for it: its own spelling, then its case
// variants, then other spellings of the number ("007.msg"); lower ranks win. No text
// is made for it: the scan asks this of every one of thousands of names.
int SpellingRank(std::string_view name, int32_t number) {
  char own[16];
  static_assert(11 + kMsgDirMessageExt.size() <= sizeof own);
  char* end = std::to_chars(own, own + 11, number).ptr;
  std::memcpy(end, kMsgDirMessageExt.data(), kMsgDirMessageExt.size());
  const std::string_view canonical(own,
                                   static_cast<std::size_t>(end - own) + kMsgDirMessageExt.size());
  if (name == canonical) return 0;
  return SameTextIgnoringCase(name, canonical) ? 1 : 2;
}

// The number of a name spelled as this area writes it ("123.msg": digits without a
// leading zero, then ".msg"), else 0. Nearly every name the scan meets is one, and
// reading it directly spares the general reading and the comparison with its own
// spelling.
int32_t OwnSpellingNumber(std::string_view name) {
  constexpr std::size_t kMostDigits = 5;  // 31999
  int32_t number = 0;
  std::size_t digits = 0;
  for (; digits < name.size() && digits < kMostDigits; ++digits) {
    const char c = name[digits];
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
  }
  if (digits == 0 || name[0] == '0' || name.substr(digits) != kMsgDirMessageExt) return 0;
  return number <= kMsgDirHighestNumber ? number : 0;
}

}  // namespace

std::string MsgDirArea::Directory() const {
  return s_.HostDirectory.empty() ? s_.AreaPath.str() : s_.HostDirectory;
}

// Existing messages are opened under the name the scan found for them, so that no
// lookup has to list the directory to match their case.
std::string MsgDirArea::MessagePath(int32_t number) const {
  const auto spelled = s_.Spellings.find(number);
  return Directory() + (spelled != s_.Spellings.end() ? spelled->second : CanonicalName(number));
}

// Message files are spelled in lower case, as the other Linux programs that share
// these directories expect.
std::string MsgDirArea::NewMessagePath(int32_t number) const {
  return Directory() + CanonicalName(number);
}

std::string MsgDirArea::AreaFile(std::string_view name) const {
  return s_.AreaPath.str() + std::string(name);
}

void MsgDirArea::AssignLocation(std::string_view location) {
  s_.LocationTooLong = location.size() > kMsgDirLocationMax;
  std::string path = CutText(location, kMsgDirLocationMax);
  AddBackslash(path);
  s_.AreaPath = path;
}

Status MsgDirArea::OpenArea() {
  const Call call(*this);
  if (s_.LocationTooLong) return call.Result(kDosPathNotFound);
  ScopedListingCache listings;
  s_.HostDirectory.clear();
  const HostPath host =
      ResolvePath(s_.AreaPath.empty() ? "." : s_.AreaPath.str(), PathUse::kExisting);
  // A host name with a backslash would read as two components; such an area keeps
  // being reached by its location.
  if (host.status == kStatusOk && host.directory && host.path.find('\\') == std::string::npos) {
    s_.HostDirectory = host.path;
    if (s_.HostDirectory.back() != '/') s_.HostDirectory += '/';
  }
  const Status scanned = RescanNumbers();
  if (!AreaExists()) {
    s_.UsedNumbers.fill(0);
    s_.Spellings.clear();
    s_.Scanned = false;
    return call.Result(kMsgDirNoArea);
  }
  return call.Result(scanned);
}

Status MsgDirArea::CloseArea() {
  const Call call(*this);
  return call.Result(kStatusOk);
}

Status MsgDirArea::CreateArea(uint16_t, uint16_t) {
  const Call call(*this);
  if (s_.LocationTooLong) return call.Result(kDosPathNotFound);
  ScopedListingCache listings;
  return call.Result(EnsureDirectory(s_.AreaPath.str()) ? kStatusOk : 1);
}

bool MsgDirArea::AreaExists() { return !s_.LocationTooLong && FileExists(AreaFile("Nul")); }

bool MsgDirArea::IsNumberUsed(int32_t number) const {
  if (number < 1 || number > kMsgDirHighestNumber) return false;
  return (s_.UsedNumbers[number / 8] >> (number % 8)) & 1;
}

void MsgDirArea::MarkNumber(int32_t number, bool used) {
  if (number < 0 || number >= static_cast<int32_t>(kMsgDirBitmapBytes * 8)) return;
  const auto bit = static_cast<uint8_t>(1u << (number % 8));
  if (used) {
    s_.UsedNumbers[number / 8] |= bit;
  } else {
    s_.UsedNumbers[number / 8] &= static_cast<uint8_t>(~bit);
  }
}

// A scan that cannot list the directory changes nothing: an empty picture of a full
// area would number new messages below the ones it holds.
Status MsgDirArea::RescanNumbers() {
  if (s_.LocationTooLong) return kDosPathNotFound;
  std::array<uint8_t, kMsgDirBitmapBytes> used{};
  std::unordered_map<int32_t, std::string> spellings;
  std::unordered_map<int32_t, int> ranks;  // of the spellings kept so far
  // Only the names count here: no stat for each of thousands of message files.
  const Status listed = DirSearchEachName(Directory() + "*.MSG", [&](std::string_view name) {
    int32_t number = OwnSpellingNumber(name);
    int rank = 0;
    if (number == 0) {
      if (!ReadAddressNumber(name.substr(0, name.find('.')), number) || number < 1 ||
          number > kMsgDirHighestNumber) {
        return;
      }
      rank = SpellingRank(name, number);
    }
    const auto bit = static_cast<uint8_t>(1u << (number % 8));
    if ((used[number / 8] & bit) == 0) {
      used[number / 8] |= bit;
      if (rank > 0) {
        spellings[number] = std::string(name);
        ranks[number] = rank;
      }
    } else if (const auto kept = ranks.find(number); kept != ranks.end()) {
      // Several names stand for one number: the best wins, and of equals the first in
      // byte order, as a lookup of the number's own name would choose.
      std::string& spelling = spellings[number];
      if (rank < kept->second || (rank == kept->second && name < spelling)) {
        if (rank == 0) {
          spellings.erase(number);
          ranks.erase(kept);
        } else {
          spelling = std::string(name);
          kept->second = rank;
        }
      }
    }
  });
  if (listed != kStatusOk && listed != kDosFileNotFound && listed != kDosNoMoreFiles) {
    return listed;
  }
  s_.UsedNumbers = used;
  s_.Spellings = std::move(spellings);
  s_.Scanned = true;
  return kStatusOk;
}

int32_t MsgDirArea::HighestNumber() {
  for (std::size_t i = kMsgDirBitmapBytes; i-- > 0;) {
    const uint8_t byte = s_.UsedNumbers[i];
    if (byte != 0) return static_cast<int32_t>(8 * i) + (std::bit_width(byte) - 1);
  }
  return 0;
}

int32_t MsgDirArea::MessageCount() {
  int32_t count = 0;
  for (uint8_t byte : s_.UsedNumbers) count += std::popcount(byte);
  return count;
}

void MsgDirArea::PutMailKind(uint16_t kind) { s_.MailKind = static_cast<uint8_t>(kind); }

// Tossers export a local message that is not sent: a message not to export is marked
// sent, one to export is not.
void MsgDirArea::PutExportMark(bool on) { s_.ExportMark = on ? 1 : 0; }

uint16_t MsgDirArea::SubAreaNumber() { return 0; }

void MsgDirArea::PutDefaultZone(uint16_t zone) { s_.DefaultZone = zone; }

// The last-read store is a flat array of 16-bit values, one per user index. An
// index whose offset cannot be a file offset has no entry.
int32_t MsgDirArea::FetchLastRead(int32_t user) {
  const Call call(*this);
  int32_t offset = 0;
  if (s_.LocationTooLong) {
    call.Result(kDosPathNotFound);
    return 0;
  }
  if (user > kLastReadUserMax || !UserRecordOffset(user, 2, &offset)) return 0;
  ScopedListingCache listings;
  const std::string path = AreaFile(kMsgDirLastReadName);
  if (FileSizeByName(path) < offset + 2) return 0;
  uint8_t bytes[2] = {0, 0};
  if (call.Result(ReadFileBlock(path, bytes, 2, offset)) != kStatusOk) return 0;
  return LoadLe16(bytes);
}

// A user past kLastReadUserMax is refused: the file would grow by megabytes for one value.
void MsgDirArea::StoreLastRead(int32_t user, int32_t number) {
  const Call call(*this);
  int32_t offset = 0;
  if (s_.LocationTooLong) {
    call.Result(kDosPathNotFound);
    return;
  }
  if (user > kLastReadUserMax || !UserRecordOffset(user, 2, &offset)) {
    call.Result(kMsgDirNoUserSlot);
    return;
  }
  call.Result(StoreLastReadWord(AreaFile(kMsgDirLastReadName), offset + 2, offset,
                                static_cast<uint16_t>(number)));
}

}  // namespace hnote
