// The entries of one directory as a listing keeps them: every name in one block of
// text and a small record for each, so that listing thousands of message files costs
// a few allocations rather than one string per name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace hnote {

// What a directory listing tells of an entry's kind. kUnknown (the file system did not
// say, or a symbolic link, whose target decides) needs a stat to find out.
enum class EntryKind : uint8_t { kUnknown, kFile, kDirectory, kOther };

// One entry as the listing gives it; the name lives as long as the listing.
struct DirectoryEntry {
  std::string_view name;
  EntryKind kind = EntryKind::kUnknown;
};

class DirectoryListing {
 public:
  // False (and nothing added) when the name does not fit a record: longer than any file
  // system allows, or past the 4 GiB of names one listing can hold.
  bool Add(std::string_view name, EntryKind kind) {
    // Inline: a listing adds each of thousands of names in turn.
    if (name.size() > std::numeric_limits<uint16_t>::max() ||
        names_.size() + name.size() > std::numeric_limits<uint32_t>::max()) {
      return false;
    }
    records_.push_back(
        {static_cast<uint32_t>(names_.size()), static_cast<uint16_t>(name.size()), kind});
    names_.append(name);
    return true;
  }

  std::size_t size() const { return records_.size(); }
  DirectoryEntry operator[](std::size_t index) const {
    const Record& record = records_[index];
    return {std::string_view(names_.data() + record.offset, record.length), record.kind};
  }

  class Iterator {
   public:
    Iterator(const DirectoryListing* listing, std::size_t index)
        : listing_(listing), index_(index) {}
    DirectoryEntry operator*() const { return (*listing_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const DirectoryListing* listing_;
    std::size_t index_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

 private:
  struct Record {
    uint32_t offset;
    uint16_t length;
    EntryKind kind;
  };
  std::string names_;
  std::vector<Record> records_;
};

}  // namespace hnote
