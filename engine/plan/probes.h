// The probes phase of a compression: every stream gets the codec its blocks
// are coded with, and a filter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/codec_registry.h"

namespace vorn {

// One stream's codecs. The candidates own what `chosen` may point to, so
// they live until the archive is written.
struct StreamCodecs {
  std::vector<std::unique_ptr<Codec>> candidates;
  const Codec* chosen = nullptr;  // a candidate or SharedStoreCodec()
  u8 mix_trial = 0;               // set by the driver: large-binary trial
  u8 dotnet_check = 0;            // the .NET filter must be confirmed
  std::string error;              // empty unless the stream's probe failed
};

// Fills `codecs[i].candidates` and `chosen`, made from `table`, and sets the
// filter of every stream. REQUIRES: codecs->size() == streams.size(); the codec names of
// `settings` can all be made. kOk or kCancelled: a stream's own failure is
// left in its `error`.
[[nodiscard]] Status ProbeStreams(const CodecTable& table, std::vector<StreamReport>& streams,
                                  const std::vector<Entry>& entries, EntryReader& reader,
                                  const Settings& settings, int threads,
                                  std::vector<StreamCodecs>* codecs);

}  // namespace vorn
