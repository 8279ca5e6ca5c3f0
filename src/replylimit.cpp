#include "replylimit.h"

#include "ticks.h"

namespace {
const Uint32 kMilli = 1000;
}  // namespace

void tokenbucket::Fill(int capacity, Uint32 now) {
  milliTokens = static_cast<Uint32>(capacity) * kMilli;
  updated = now;
}

bool tokenbucket::Take(int capacity, int perSecond, Uint32 now) {
  const Uint32 full = static_cast<Uint32>(capacity) * kMilli;
  // A full refill takes full / perSecond ms; beyond that the time does not
  // matter, and clamping it first keeps the product inside 32 bits.
  Uint32 elapsed = ticks::Since(now, updated);
  const Uint32 toFull = full / static_cast<Uint32>(perSecond) + 1;
  if (elapsed > toFull) elapsed = toFull;
  Uint32 refilled = milliTokens + elapsed * static_cast<Uint32>(perSecond);
  milliTokens = refilled < full ? refilled : full;
  updated = now;
  if (milliTokens < kMilli) return false;
  milliTokens -= kMilli;
  return true;
}

bool IsLoopback(const IPaddress& address) {
  Uint32 host = SDLNet_Read32(const_cast<Uint32*>(&address.host));
  return (host >> 24) == 127;
}

replylimit::entry& replylimit::EntryFor(Uint32 host, Uint32 now) {
  entry* oldest = &table[0];
  for (entry& e : table) {
    if (e.used && e.host == host) return e;
    // Unused entries first, then the one not seen for the longest time.
    if (!oldest->used) continue;
    if (!e.used || ticks::Earlier(e.lastSeen, oldest->lastSeen)) oldest = &e;
  }
  oldest->used = true;
  oldest->host = host;
  oldest->bucket.Fill(kRepliesPerAddressBurst, now);
  return *oldest;
}

bool replylimit::Allow(const IPaddress& address, Uint32 now) {
  if (IsLoopback(address)) return true;
  if (!overallStarted) {
    overall.Fill(kRepliesPerSecond, now);
    overallStarted = true;
  }
  entry& e = EntryFor(address.host, now);
  e.lastSeen = now;
  // The address's own bucket first, so that one flooding address does not
  // spend the tokens that every other stranger shares.
  return e.bucket.Take(kRepliesPerAddressBurst, kRepliesPerAddressPerSecond, now) &&
         overall.Take(kRepliesPerSecond, kRepliesPerSecond, now);
}
