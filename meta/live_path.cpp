#include "live_path.h"

namespace meta {

bool ParseLivePath(const std::string& target, live_path* out) {
  const std::string path = target.substr(0, target.find('?'));
  const std::string watch = "/watch/", play = "/play/";
  for (const std::string* prefix : {&watch, &play}) {
    if (path.compare(0, prefix->size(), *prefix) != 0) continue;
    out->play = prefix == &play;
    out->where = path.substr(prefix->size());
    return true;
  }
  return false;
}

}  // namespace meta
