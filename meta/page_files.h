// The files of meta/pages/: the pages' HTML, their styles and their scripts.
// meta/pages/embed.cmake writes them into the program when it is built, so
// that it needs no file at run time and serves exactly what it was built with.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace meta {

struct page_file {
  const char* name;  // "game.js"
  const unsigned char* bytes;
  size_t size;
};

// Written by embed.cmake (page_files_data.cpp in the build directory).
extern const page_file kPageFiles[];
extern const size_t kPageFileCount;

// The file named `name` ("list.html"), or null.
const page_file* FindPageFile(const std::string& name);
// Its bytes, made into one text at the first call and shared by every
// answer after; null when there is no such file.
std::shared_ptr<const std::string> PageFileText(const std::string& name);
// A page file that frames others: the text before its line `marker`
// ("<!--servers-->") and the text after; both empty when the file or the
// line is missing. What stands in the marker's place is the caller's.
struct page_frame {
  std::string before, after;
};
page_frame SplitPageFile(const std::string& name, const std::string& marker);
// Whether a browser may load the file from /pages/NAME: the styles and
// scripts. The HTML files are served only at their pages' own paths.
bool IsPageAsset(const std::string& name);
// The Content-Type of a file, by its name's ending.
const char* PageFileType(const std::string& name);

}  // namespace meta
