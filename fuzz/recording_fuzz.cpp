// The recordings' format, which holds what game servers sent: any bytes a
// datagram carries are written as one line that reads back to the same
// bytes, whatever they are; and any text is either refused by the reader or
// read into lines that write back to the very lines of the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "recording.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "property violated: %s\n", what);
    abort();
  }
}

void CheckWrittenDatagram(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  std::string line = meta::EscapeDatagram(bytes, size);
  for (unsigned char c : line) Check(c >= 0x20 && c <= 0x7e, "an escaped datagram is printable ASCII");
  meta::recording_writer writer("192.0.2.1:8855", std::string(bytes, size), 0, false, "");
  writer.Received(5, bytes, size);
  writer.End(7, "cut");
  meta::parsed_recording read;
  std::string error;
  Check(meta::ParseRecording(writer.Text(), read, error), "a written recording reads back");
  Check(read.lines.size() == 1 && read.lines[0].text == std::string(bytes, size), "the datagram reads back as sent");
  Check(read.description == std::string(bytes, size), "the description reads back as listed");
}

void CheckRead(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  meta::parsed_recording read;
  std::string error;
  if (!meta::ParseRecording(text, read, error)) {
    Check(!error.empty(), "a refusal says why");
    return;
  }
  long long last = 0;
  for (const meta::recorded_line& line : read.lines) {
    Check(line.ms >= last, "times never go back");
    last = line.ms;
    std::string written = std::to_string(line.ms) + (line.made ? " m " : " r ") +
                          meta::EscapeDatagram(line.text.data(), line.text.size()) + "\n";
    Check(text.find(written) != std::string::npos, "every line read writes back to a line of the text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckWrittenDatagram(data, size);
  CheckRead(data, size);
  return 0;
}
