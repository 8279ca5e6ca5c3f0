// Fuzzes the configuration loader: the input is written to a file and read
// with servconf::read (which returns the exit status the binary would end
// with). An accepted file must leave every setting within its range.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "servconf.h"

namespace {

// Set once at start-up and rewritten for each input; the process id in the name keeps fuzzers
// running side by side off each other's file.
std::string path;
FILE* quiet = nullptr;

// Aborting is what makes the fuzzer stop and keep the input that broke the property.
void Fail(const char* what) {
  fprintf(stderr, "property broken: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  path = "/tmp/tessarin-fuzz-config-" + std::to_string(getpid());
  quiet = fopen("/dev/null", "w");
  return quiet != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  // Mode "wb" truncates, so a short input leaves no tail of a longer one before it. An empty input
  // still yields an empty file to read.
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, file) != size) abort();
  // Closing flushes the buffered bytes; the loader opens the file by name and could otherwise miss
  // them.
  fclose(file);

  // A new object each time, so no setting carries over from an earlier input.
  servconf config;
  int status = config.read(path.c_str(), quiet);
  if (status != 0 && status != 3) Fail("status is neither 0 nor 3");
  // Checked before the status, so the limit holds for refused files too.
  if (strlen(config.infoline) > 49) Fail("infoline longer than 49");
  if (status != 0) return 0;
  // -1 is accepted besides 1..60; 0 and 61 both fail.
  if (config.gametime != -1 && (config.gametime < 1 || config.gametime > 60)) Fail("gametime");
  if (config.port < 0 || config.port > 65535) Fail("port");
  if (config.contactmetaserver < 0 || config.contactmetaserver > 1) Fail("contactmetaserver");
  if (config.timeout < 500 || config.timeout > 30000) Fail("timeout");
  if (config.newblocktime < 0 || config.newblocktime > 6000) Fail("newblocktime");
  if (config.noshoottime < 500 || config.noshoottime > 60000) Fail("noshoottime");
  if (config.noshootboost < 1) Fail("noshootboost");
  if (config.droptime < 1 || config.droptime > 16383) Fail("droptime");
  if (config.shootwait < 0 || config.shootwait > 65535) Fail("shoottime");
  if (config.pingtimerate < 1 || config.pingtimerate > INT_MAX) Fail("pingtimerate");
  if (config.timeupdaterate < 1 || config.timeupdaterate > INT_MAX) Fail("timeupdaterate");
  if (config.lightning < 0 || config.lightning > 1) Fail("lightning");
  if (config.dedicated < 0 || config.dedicated > 1) Fail("dedicated");
  if (config.followers < 0 || config.followers > 1) Fail("followers");
  return 0;
}
