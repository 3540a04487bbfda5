// Until the filters and the sample tests exist, a stream's codec is the
// explicit codec or the first of the tier's candidates for its class that
// takes the whole stream in one block (else the last), and its filter is 0.
// A filter asked for by the settings cannot be applied yet and is refused
// rather than ignored.
#include "engine/probes.h"

#include "engine/engine_codecs.h"
#include "engine/parallel_for.h"
#include "engine/tiers.h"

namespace vorn {

bool ProbeStreams(std::vector<StreamReport>& streams, const std::vector<Entry>& entries,
                  EntryReader& reader, const Settings& settings, int threads,
                  std::vector<StreamCodecs>* codecs, std::string* error) {
  (void)entries, (void)reader;
  auto cancelled = [&] { return settings.cancel != nullptr && settings.cancel->load(); };
  ParallelFor(streams.size(), threads, [&](u64 i) {
    if (cancelled()) return false;
    StreamReport& stream = streams[i];
    StreamCodecs& mine = (*codecs)[i];
    mine.candidates.clear();
    if (!settings.codec.empty()) {
      mine.candidates.push_back(MakeStreamCodec(settings.codec));
    } else {
      for (const std::string& name : settings.tier->codecs[static_cast<int>(stream.file_class)]) {
        mine.candidates.push_back(MakeStreamCodec(name));
      }
    }
    mine.chosen = nullptr;
    for (const auto& c : mine.candidates) {
      if (c != nullptr && c->MaxBlock() >= stream.total) {
        mine.chosen = c.get();
        break;
      }
    }
    if (mine.chosen == nullptr && !mine.candidates.empty()) {
      mine.chosen = mine.candidates.back().get();
    }
    if (mine.chosen == nullptr) mine.error = "no codec for a stream";
    stream.filter = 0;
    if (settings.filter > 0) {
      mine.error = "filter " + std::to_string(settings.filter) + " is not available";
    }
    return true;
  });
  if (cancelled()) {
    *error = kCancelledError;
    return false;
  }
  return true;
}

}  // namespace vorn
