// Reads a text file line by line through a 2048-byte buffer, opened read-only with
// deny-none sharing and the usual retries. Lines end at CR only; LF and ^Z are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace hnote {

class LineReader;

std::unique_ptr<LineReader> NewLineReader();
bool OpenLineReader(LineReader& reader, std::string_view path);
std::string ReadTextLine(LineReader& reader);
bool LineWasRead(const LineReader& reader);
bool CloseLineReader(LineReader& reader);
void DisposeLineReader(std::unique_ptr<LineReader>& reader);

}  // namespace hnote
