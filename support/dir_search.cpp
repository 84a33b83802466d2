#include "platform/dos_path.h"
#include "support/bounded_text.h"
#include "support/file_access.h"

namespace hnote {

namespace {

// Plain files only: read-only and archive; no hidden or system files, no directories.
inline constexpr uint8_t kMaskSearch = kAttrReadOnly | kAttrArchive;  // 0x21
inline constexpr std::size_t kNameCapacity = 8;
inline constexpr std::size_t kExtensionCapacity = 4;

}  // namespace

std::unique_ptr<DirSearch> NewDirSearch() { return std::make_unique<DirSearch>(); }

void DirSearchFirst(std::string_view pattern, DirSearch& search, FindDetail detail) {
  search.Found = DosFoundEntry{};
  const std::string expanded = ExpandPath(pattern);
  if (expanded.empty()) {
    search.Directory.clear();
    search.Name.clear();
    search.Extension.clear();
    search.SearchStatus = kDosPathNotFound;
    return;
  }
  // The directory is kept whole, unlike the name parts: DirSearchPath builds on it,
  // and a cut directory would name another place.
  const std::size_t start = expanded.find_last_of("\\/") + 1;  // 0 when there is none
  search.Directory = expanded.substr(0, start);
  const std::string_view last = std::string_view(expanded).substr(start);
  const std::size_t dot = last.rfind('.');
  search.Name = CutText(last.substr(0, dot), kNameCapacity);
  search.Extension =
      dot == std::string_view::npos ? std::string() : CutText(last.substr(dot), kExtensionCapacity);
  search.SearchStatus = DosFindFirst(expanded, kMaskSearch, &search.Search, &search.Found, detail);
}

void DirSearchNext(DirSearch& search) {
  // A search that found nothing (or never started) has nothing more to give.
  if (search.SearchStatus != kStatusOk) {
    search.SearchStatus = kDosNoMoreFiles;
    return;
  }
  search.SearchStatus = DosFindNext(&search.Search, &search.Found);
}

bool DirSearchFound(const DirSearch& search) { return search.SearchStatus == kStatusOk; }

std::string DirSearchName(const DirSearch& search) {
  return DirSearchFound(search) ? search.Found.name : std::string();
}

std::string DirSearchPath(const DirSearch& search) {
  return search.Directory + DirSearchName(search);
}

void DisposeDirSearch(std::unique_ptr<DirSearch>& search) { search.reset(); }

Status DirSearchEachName(std::string_view pattern,
                         const std::function<void(std::string_view name)>& each) {
  const std::string expanded = ExpandPath(pattern);
  if (expanded.empty()) return kDosPathNotFound;
  return DosFindEachName(expanded, kMaskSearch, each);
}

}  // namespace hnote
