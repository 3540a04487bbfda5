// vorn::Compress: the planning phases one after the other (duplicates,
// deflate parts, classes, groups, streams, probes), then the block plan,
// the header and tables, the pipeline and the end byte. When the memory is
// also each block's limit, the settings are checked against it before any
// input is read, and the planned blocks before anything is written. Each
// phase lives in its own file; this one fixes their order, what passes
// between them, the cancellation points and the report.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

#include "base/clock.h"
#include "engine/pipeline/block_decode.h"
#include "engine/pipeline/block_steps.h"
#include "engine/plan/class_pass.h"
#include "deflate/inflex.h"
#include "engine/plan/deflate_parts.h"
#include "engine/plan/duplicates.h"
#include "engine/engine.h"
#include "engine/codec_registry.h"
#include "engine/plan/filter_confirm.h"
#include "engine/format/format.h"
#include "engine/plan/grouping.h"
#include "engine/plan/parts_reader.h"
#include "engine/plan/probes.h"
#include "engine/plan/tiers.h"
#include "io/paths.h"

namespace vorn {

namespace {

constexpr u64 kLargeBinaryTrial = 50331648;  // 48 MiB
constexpr int kMaxTrials = 8;

bool EnvSet(const char* name) { return std::getenv(name) != nullptr; }

// Whether the compression goes on after a phase that ended with `status`;
// when not, the error names the failure or is "cancelled".
bool GoesOn(Status status, std::string* error) {
  if (status == Status::kCancelled) *error = kCancelledError;
  return status == Status::kOk;
}

// Step 1: the settings can be carried out and every name may be stored.
bool CheckRequest(const CodecTable& table, const std::vector<Entry>& entries,
                  const Settings& settings, std::string* error) {
  if (settings.tier == nullptr && settings.codec.empty()) {
    *error = "no tier or codec given";
    return false;
  }
  if (!settings.codec.empty()) {
    if (table.Make(settings.codec) == nullptr) {
      *error = "unknown codec " + settings.codec;
      return false;
    }
  } else if (std::string unknown = UnknownCodec(settings); !unknown.empty()) {
    *error = "unknown codec " + unknown;
    return false;
  }
  // A filter id outside the table would make an archive no reader accepts.
  if (settings.filter < -1 || settings.filter > kMaxFilterId) {
    *error = "unknown filter";
    return false;
  }
  for (const Entry& e : entries) {
    if (!SafeArchiveName(e.name)) {
      *error = "cannot store the name " + e.name;
      return false;
    }
  }
  return true;
}

// The header's tier byte: the tier's place in Tiers(), 255 for an explicit
// codec.
bool TierByte(const Settings& settings, u8* byte, std::string* error) {
  if (!settings.codec.empty()) {
    *byte = kExplicitCodecTier;
    return true;
  }
  const std::vector<Tier>& tiers = Tiers();
  for (size_t i = 0; i < tiers.size(); ++i) {
    if (&tiers[i] == settings.tier || tiers[i].name == settings.tier->name) {
      *byte = static_cast<u8>(i);
      return true;
    }
  }
  *error = "unknown tier " + settings.tier->name;
  return false;
}

// Whether deflate streams are searched for. The store codec asks for the
// input as it is: inflating a PNG or a jar only to store it raw makes the
// archive many times larger than its input.
bool SearchesDeflate(const CodecTable& table, const Settings& settings) {
  if (EnvSet("VORN_NO_DEFLATE")) return false;
  if (settings.codec.empty()) return true;
  const std::unique_ptr<Codec> codec = table.Make(settings.codec);
  return codec == nullptr || !codec->Traits().stores;
}

// Steps 4 and the second duplicates pass: parts of deflate-compressed files.
Status DeflatePhase(const CodecTable& table, std::vector<Entry>& entries, PartsReader& parts,
                    const Settings& settings, int threads, std::vector<Recipe>* recipes,
                    std::string* error) {
  if (!SearchesDeflate(table, settings)) return Status::kOk;
  const Status planned = PlanDeflateParts(entries, parts, settings, threads,
                                          !EnvSet("VORN_NO_INFLEX"), recipes, error);
  if (planned != Status::kOk || recipes->empty()) return planned;
  std::set<u64> part_sizes;
  for (const Entry& e : entries) {
    if (e.part && e.size != 0) part_sizes.insert(e.size);
  }
  std::vector<u32> candidates;
  for (u32 i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (!e.folder && e.size != 0 && e.duplicate_of == kNotDuplicate && part_sizes.count(e.size)) {
      candidates.push_back(i);
    }
  }
  return FindDuplicates(entries, parts, candidates, settings, threads, error);
}

// Before the probes: the largest ungrouped binary streams of 48 MiB and more
// go through the large-binary trial, at most eight of them.
void FlagLargeBinaryTrials(const std::vector<StreamReport>& streams, const Settings& settings,
                           std::vector<StreamCodecs>& codecs) {
  if (!settings.codec.empty() || !settings.tier->mix_large_binary) return;
  std::vector<u64> large;
  for (u64 s = 0; s < streams.size(); ++s) {
    const StreamReport& r = streams[s];
    if (r.file_class == FileClass::kBinary && !r.grouped && r.total >= kLargeBinaryTrial) {
      large.push_back(s);
    }
  }
  std::stable_sort(large.begin(), large.end(),
                   [&](u64 a, u64 b) { return streams[a].total > streams[b].total; });
  for (size_t k = 0; k < large.size() && k < kMaxTrials; ++k) codecs[large[k]].mix_trial = 1;
}

// The largest need of a block (bytes, to encode or to decode) met so far,
// and the codec and block (kNoBlock up front) that have it.
constexpr u64 kNoBlock = ~u64{0};
struct Need {
  u64 bytes = 0;
  const char* work = "encode";
  std::string codec;
  u64 block = kNoBlock;
};

void Consider(u64 encode, u64 decode, const Codec& c, u64 block, Need* most) {
  const u64 bytes = std::max(encode, decode);
  if (bytes <= most->bytes) return;
  *most = Need{bytes, decode > encode ? "decode" : "encode", c.Name(), block};
}

// "a block of tcm-supermax needs 11.3 GiB to encode; allow it with
// -M11562", or "block 3 (tuck) ..." for a planned block.
std::string NeedMessage(const Need& need) {
  const std::string head =
      need.block == kNoBlock
          ? "a block of " + need.codec + " needs " + MemoryText(need.bytes) + " to " + need.work
          : BlockNeedMessage(need.block, need.codec, need.bytes, need.work);
  return head + "; " + AllowText(need.bytes);
}

// Step 1 when the memory is also each block's limit, before any input is
// read: every codec these settings may choose (an explicit one, or the
// tier's candidates of every class and the strong coders of large binary
// streams), at its largest block and at its largest block kept in memory
// (which may need more than a larger one streamed), a block being at most
// `block_size`, the codec's own limit and all the input's bytes.
bool CheckMemoryLimit(const CodecTable& table, const std::vector<Entry>& entries,
                      const Settings& settings, u64 block_size, int threads,
                      std::string* error) {
  u64 input = 0;
  for (const Entry& e : entries) {
    if (!e.folder) input += e.size;
  }
  std::vector<std::string> names;
  if (!settings.codec.empty()) {
    names.push_back(settings.codec);
  } else {
    for (const std::vector<std::string>& list : settings.tier->codecs) {
      names.insert(names.end(), list.begin(), list.end());
    }
    if (settings.tier->mix_large_binary) {
      names.push_back(kLargeBinaryCodec);
      names.push_back(kBinaryTrialCodec);
    }
  }
  Need most;
  for (const std::string& name : names) {
    const std::unique_ptr<Codec> c = table.Make(name);
    if (c == nullptr) continue;  // not chosen: the tier's choice stays
    const u64 largest = std::min({block_size, c->MaxBlock(), input});
    for (const u64 n : {largest, std::min(largest, kStreamedBlock)}) {
      if (n == 0) continue;
      BlockRoute route;
      Consider(EncodeCost(*c, n, threads, settings.memory, &route).memory, DecodeNeed(*c, n), *c,
               kNoBlock, &most);
    }
  }
  if (most.bytes <= settings.memory) return true;
  *error = NeedMessage(most);
  return false;
}

// The same for the planned blocks, before anything is written: streams can
// outgrow the input (deflate parts, whole-file filters).
bool CheckPlannedMemory(const BlockPlan& plan, const std::vector<const Codec*>& chosen,
                        u64 limit, std::string* error) {
  Need most;
  for (u64 i = 0; i < plan.blocks.size(); ++i) {
    const Codec& c = *chosen[plan.blocks[i].stream];
    Consider(plan.costs[i].memory, DecodeNeed(c, plan.blocks[i].n), c, i, &most);
  }
  if (most.bytes <= limit) return true;
  *error = NeedMessage(most);
  return false;
}

}  // namespace

bool Compress(std::vector<Entry>& entries, EntryReader& reader, const Settings& settings,
              ArchiveSink& sink, ArchiveInfo* info, std::string* error) {
  return Compress(BuiltInCodecs(), entries, reader, settings, sink, info, error);
}

bool Compress(const CodecTable& table, std::vector<Entry>& entries, EntryReader& reader,
              const Settings& settings, ArchiveSink& sink, ArchiveInfo* info,
              std::string* error) {
  auto cancel_point = [&] {
    if (!CancelRequested(settings.cancel)) return false;
    *error = kCancelledError;
    return true;
  };

  // 1, 2.
  if (!CheckRequest(table, entries, settings, error)) return false;
  u8 tier_byte = 0;
  if (!TierByte(settings, &tier_byte, error)) return false;
  const int threads = std::max(1, settings.threads);
  u64 block_size = settings.block;  // 6, taken early for the check
  if (block_size == 0) {
    block_size = settings.codec.empty() ? static_cast<u64>(settings.tier->block) : kUnboundedBlock;
  }
  const bool limit = settings.memory_limit && settings.memory != 0;
  if (limit && !CheckMemoryLimit(table, entries, settings, block_size, threads, error)) {
    return false;
  }
  BoundInflexPool(threads);
  const size_t caller_count = entries.size();
  const double planning_start = Now();
  PartsReader parts(reader);
  ArchiveInfo times;

  // 3. Duplicates.
  double t = Now();
  std::vector<u32> candidates;
  for (u32 i = 0; i < entries.size(); ++i) {
    if (!entries[i].folder && entries[i].size != 0) candidates.push_back(i);
  }
  if (!GoesOn(FindDuplicates(entries, parts, candidates, settings, threads, error), error)) {
    return false;
  }
  times.duplicates_seconds = Now() - t;

  // 4. Deflate parts.
  t = Now();
  std::vector<Recipe> recipes;
  if (!GoesOn(DeflatePhase(table, entries, parts, settings, threads, &recipes, error), error)) {
    return false;
  }
  times.deflate_seconds = Now() - t;

  // 5. Classes; duplicates take the class of the entry they copy.
  t = Now();
  std::vector<SubKind> sub_kind;
  if (!GoesOn(ClassifyEntries(entries, parts, settings, threads, &sub_kind, error), error)) {
    return false;
  }
  if (cancel_point()) return false;
  for (Entry& e : entries) {
    if (e.folder || e.duplicate_of == kNotDuplicate) continue;
    e.file_class = entries[e.duplicate_of].file_class;
    e.class_source = entries[e.duplicate_of].class_source;
  }
  times.classes_seconds = Now() - t;

  // 6. Block size: taken above.

  // 7. Groups.
  t = Now();
  std::vector<u32> leader;
  GroupOptions group_options;
  group_options.enabled = !EnvSet("VORN_NO_GROUP");
  group_options.debug = EnvSet("VORN_GROUP_DEBUG");
  if (!GoesOn(FormGroups(entries, parts, sub_kind, block_size, settings, threads,
                         group_options, &leader, error),
              error)) {
    return false;
  }
  times.groups_seconds = Now() - t;

  // 8. Streams.
  std::vector<StreamReport> streams = FormStreams(entries, sub_kind, leader);

  // 9. Probes and filters.
  t = Now();
  std::vector<StreamCodecs> codecs(streams.size());
  FlagLargeBinaryTrials(streams, settings, codecs);
  if (!GoesOn(ProbeStreams(table, streams, entries, parts, settings, threads, &codecs), error)) {
    return false;
  }
  for (const StreamCodecs& c : codecs) {
    if (!c.error.empty()) {
      *error = c.error;
      return false;
    }
  }
  std::vector<StreamPlan> plans(streams.size());
  if (!GoesOn(ConfirmFilters(streams, &plans, entries, parts, codecs, settings, threads, error),
              error)) {
    return false;
  }
  std::vector<const Codec*> chosen(streams.size());
  for (u64 s = 0; s < streams.size(); ++s) {
    chosen[s] = codecs[s].chosen;
    streams[s].codec = chosen[s]->Name();
  }
  times.probes_seconds = Now() - t;

  // 11 (before 10, which it does not change). Block plan.
  const u64 budget = MemoryBudget(settings.memory);
  const BlockPlan plan = PlanBlocks(streams, chosen, block_size, threads, budget);
  if (limit && !CheckPlannedMemory(plan, chosen, settings.memory, error)) return false;

  // 10. Header and tables in one write.
  const std::vector<u8> header =
      BuildHeader(HeaderCheckedTierByte(tier_byte), entries, recipes, streams);
  if (!sink.Write(header.data(), header.size())) {
    *error = kArchiveWriteError;
    return false;
  }

  // 12. Order, read-ahead.
  const std::vector<u64> order = OrderBlocks(plan, streams, chosen, threads);
  parts.ReadAhead(ReadAheadPlan(plan, order, streams, entries));
  times.planning_seconds = Now() - planning_start;

  // 13. Pipeline.
  BlockOutcome outcome;
  const BlockRun run{parts, entries, streams, plans, chosen, plan, sink, settings};
  const bool ran = RunBlocks(run, threads, budget, order, &outcome);
  plans.clear();  // records cached and not used
  if (cancel_point()) return false;
  if (!ran) {
    *error = outcome.message.empty() ? kArchiveWriteError : outcome.message;
    return false;
  }

  // 14. Finish.
  NameStreamCodecs(outcome.reports, streams);
  const std::vector<u8> end = BuildEnd(header);
  if (!sink.Write(end.data(), end.size())) {
    *error = kArchiveWriteError;
    return false;
  }
  if (info != nullptr) {
    info->tier = settings.codec.empty() ? settings.tier->name : "explicit codec";
    info->total = 0;
    for (const Entry& e : entries) {
      if (!e.folder && !e.part) info->total += e.size;
    }
    info->entries = entries;
    info->streams = std::move(streams);
    info->blocks = std::move(outcome.reports);
    info->recipes = std::move(recipes);
    info->planning_seconds = times.planning_seconds;
    info->reading_seconds = outcome.reading_seconds;
    info->duplicates_seconds = times.duplicates_seconds;
    info->deflate_seconds = times.deflate_seconds;
    info->classes_seconds = times.classes_seconds;
    info->groups_seconds = times.groups_seconds;
    info->probes_seconds = times.probes_seconds;
  }
  entries.resize(caller_count);
  return true;
}

}  // namespace vorn
