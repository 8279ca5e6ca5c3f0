#include "conffile.h"

#include <cstring>

namespace conffile {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads one line into `line` (at most kLineCapacity - 1 bytes kept) and reports
// its length without the line end; false at the end of the file.
bool ReadLine(FILE* file, char* line, int* length) {
  int c = getc(file);
  if (c == EOF) return false;
  int count = 0;
  while (c != EOF && c != '\n') {
    if (count < kLineCapacity - 1) line[count] = static_cast<char>(c);
    ++count;
    c = getc(file);
  }
  // A carriage return right before the newline belongs to the line end.
  if (c == '\n' && count > 0 && count <= kLineCapacity - 1 && line[count - 1] == '\r') --count;
  *length = count;
  line[count < kLineCapacity - 1 ? count : kLineCapacity - 1] = '\0';
  return true;
}

}  // namespace

int Read(const char* filename, FILE* out, applier apply, void* context) {
  FILE* file = fopen(filename, "r");
  if (file == nullptr) {
    fprintf(out, "File %s not found!\n", filename);
    return kExitMissing;
  }
  char line[kLineCapacity];
  int length = 0;
  int status = 0;
  for (int number = 1; status == 0 && ReadLine(file, line, &length); ++number) {
    if (length > kLongestLine) {
      fprintf(out, "Line %d too long!\n", number);
      status = kExitFault;
    } else if (line[0] == '#' || line[0] == '\0' || line[0] == '\r') {
      continue;  // a comment or a blank line
    } else {
      status = apply(context, line, filename, number, out);
    }
  }
  fclose(file);
  return status;
}

bool SplitLine(const char* line, char* key, char* value) {
  const char* equals = strchr(line, '=');
  if (equals == nullptr) return false;
  int k = 0;
  for (const char* p = line; p < equals; ++p)
    if (*p != ' ') key[k++] = *p;
  key[k] = '\0';
  const char* v = equals + 1;
  while (*v == ' ') ++v;
  strcpy(value, v);
  return true;
}

bool Same(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (Lower(*a) != Lower(*b)) return false;
  return *a == *b;
}

int UnknownKey(const char* filename, int number, FILE* out) {
  fprintf(out, "Error in %s line %d.\n", filename, number);
  return kExitFault;
}

}  // namespace conffile
