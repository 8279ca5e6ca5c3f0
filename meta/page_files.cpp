/*
 * Answers questions about the page files built into the program: whether a name exists, its bytes,
 * its halves around a marker, and its type. FindPageFile scans the table itself, while
 * PageFileText keeps a map of shared texts that is filled at its first call; SplitPageFile cuts
 * its copies out of those same texts. Names are compared whole and with case.
 */
#include "page_files.h"

#include <map>

namespace meta {

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

const page_file* FindPageFile(const std::string& name) {
  for (size_t i = 0; i < kPageFileCount; ++i)
    if (name == kPageFiles[i].name) return &kPageFiles[i];
  return nullptr;
}

std::shared_ptr<const std::string> PageFileText(const std::string& name) {
  // Made once for all files (a function's static is made once even if two
  // threads come at the same time), then only read.
  static const auto texts = [] {
    std::map<std::string, std::shared_ptr<const std::string>> all;
    for (size_t i = 0; i < kPageFileCount; ++i) {
      const page_file& f = kPageFiles[i];
      // The size goes along with the bytes, so a zero byte inside a file does not end its text.
      all[f.name] = std::make_shared<const std::string>(reinterpret_cast<const char*>(f.bytes), f.size);
    }
    return all;
  }();
  auto found = texts.find(name);
  return found == texts.end() ? nullptr : found->second;
}

page_frame SplitPageFile(const std::string& name, const std::string& marker) {
  page_frame frame;
  std::shared_ptr<const std::string> page = PageFileText(name);
  const std::string line = marker + "\n";
  // The line end is part of what is searched for, so neither half keeps it. Only the first match
  // counts.
  size_t at = page == nullptr ? std::string::npos : page->find(line);
  if (at == std::string::npos) return frame;
  frame.before = page->substr(0, at);
  frame.after = page->substr(at + line.size());
  return frame;
}

bool IsPageAsset(const std::string& name) {
  return FindPageFile(name) != nullptr && (EndsWith(name, ".css") || EndsWith(name, ".js"));
}

const char* PageFileType(const std::string& name) {
  if (EndsWith(name, ".html")) return "text/html; charset=utf-8";
  if (EndsWith(name, ".css")) return "text/css; charset=utf-8";
  if (EndsWith(name, ".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace meta
