// Files of one test run: a private folder in /tmp, whole files written and
// read, and a bounded wait for a line a child process writes.
#pragma once

#include <string>

// A fresh private folder, "/tmp/<prefix>-XXXXXX"; empty when none could be made.
std::string MakeTempFolder(const std::string& prefix = "tessarin-test");
// Removes the files in `folder` and then the folder (it holds no subfolders).
void RemoveFolder(const std::string& folder);
std::string ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& text);
// Polls a file until it contains `needle` or `timeoutMs` passes.
bool WaitForText(const std::string& path, const std::string& needle, int timeoutMs);
