#include "replay_player.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tessarin {

ReplayPlayer::ReplayPlayer(std::vector<ReplayDatagram> datagrams, long long lengthMs)
    : datagrams_(std::move(datagrams)), lengthMs_(lengthMs) {
  // A length before the last datagram would hide it; a negative one means nothing.
  if (!datagrams_.empty()) lengthMs_ = std::max(lengthMs_, datagrams_.back().ms);
  lengthMs_ = std::max(lengthMs_, 0LL);
  TakeSnapshots();
}

// One pass through the whole recording, keeping the picture every
// kSnapshotEvery datagrams; then back to the start.
void ReplayPlayer::TakeSnapshots() {
  snapshots_.push_back({0, view_, results_});
  while (next_ < datagrams_.size()) {
    ApplyNext(false);
    if (next_ % kSnapshotEvery == 0) snapshots_.push_back({next_, view_, results_});
  }
  view_ = snapshots_.front().view;
  results_ = snapshots_.front().results;
  next_ = 0;
}

void ReplayPlayer::ApplyNext(bool tell) {
  const ReplayDatagram& datagram = datagrams_[next_++];
  ParseStatus status = ParseServerMessage(datagram.text.data(), datagram.text.size(), message_);
  // A datagram the library cannot read is left out of the picture, as a live
  // spectator leaves it out.
  if (status == ParseStatus::Ok) {
    long long at = kClockOrigin + datagram.ms;
    view_.Apply(message_, at);
    results_.Observe(message_, view_, at);
  }
  if (tell && listener_) listener_(datagram, status == ParseStatus::Ok ? &message_ : nullptr, status);
}

void ReplayPlayer::ApplyDue(bool tell) {
  while (next_ < datagrams_.size() && datagrams_[next_].ms * 4 <= position_) ApplyNext(tell);
}

void ReplayPlayer::Advance(long long elapsedMs) {
  if (!paused_ && elapsedMs > 0) position_ = std::min(position_ + elapsedMs * speed_, lengthMs_ * 4);
  // Also at no time elapsed: the picture at the start holds what came at 0.
  ApplyDue(true);
}

void ReplayPlayer::Seek(long long ms) {
  ms = std::max(0LL, std::min(ms, lengthMs_));
  // The latest copy whose datagrams all lie at `ms` or before.
  auto usable = [&](const Snapshot& s) { return s.next == 0 || datagrams_[s.next - 1].ms <= ms; };
  auto snapshot = snapshots_.begin();
  for (auto it = snapshots_.begin(); it != snapshots_.end() && usable(*it); ++it) snapshot = it;
  view_ = snapshot->view;
  results_ = snapshot->results;
  next_ = snapshot->next;
  position_ = ms * 4;
  ApplyDue(false);
}

long long ReplayPlayer::MsUntilNext() const {
  long long due = next_ < datagrams_.size() ? datagrams_[next_].ms * 4 : lengthMs_ * 4;
  if (due <= position_) return 0;
  return (due - position_ + speed_ - 1) / speed_;
}

bool ReplayPlayer::Faster() { return SetSpeedQuarters(speed_ * 2); }

bool ReplayPlayer::Slower() { return SetSpeedQuarters(speed_ / 2); }

bool ReplayPlayer::SetSpeedQuarters(int quarters) {
  if (quarters < kSlowest || quarters > kFastest || (quarters & (quarters - 1)) != 0) return false;
  speed_ = quarters;
  return true;
}

std::string ReplayClockText(long long ms) {
  if (ms < 0) ms = 0;
  long long tenths = ms / 100;
  char text[40];
  std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

std::string ReplaySpeedText(int quarters) {
  switch (quarters) {
    case 1: return "0.25x";
    case 2: return "0.5x";
    default: break;
  }
  return std::to_string(quarters / 4) + "x";
}

}  // namespace tessarin
