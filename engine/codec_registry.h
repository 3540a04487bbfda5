// The codec table: one row per codec id, saying which names make the
// family's codecs and with which maker, how its blocks are decoded, how its
// names are shown and what the tools need to know of it. Everything that
// makes a codec by name, finds the decoder of a block's id or names a codec
// family reads it here, so the engine never names a codec class and a new
// codec is its family folder plus one row (engine/codec_registry.cpp).
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.h"

namespace vorn {

// How a row's `name` matches a codec name.
enum class CodecNameRule : u8 {
  kNone,    // the row makes no codec (an id that is only reserved)
  kExact,   // the whole name
  kPrefix,  // the start of the name; the maker decides the rest
};

struct CodecRow {
  CodecId id = CodecId::kStore;
  // What lists and messages call a block of this id ("sorb", "tcm", …).
  const char* id_name = "";
  CodecNameRule rule = CodecNameRule::kNone;
  const char* name = "";  // the whole name, or its prefix
  // A new codec for a name the rule matched, or none for a rest of the
  // name the family does not accept.
  std::unique_ptr<Codec> (*make)(const std::string& name) = nullptr;
  // The decoder of every block of this id, whatever variant made it; null
  // for an id without a decoder.
  std::unique_ptr<Codec> (*make_decoder)() = nullptr;
  // Shown in the columns in place of `name` ("tcm-x6" as "m-x6").
  const char* display = "";
  // Builds context-mixing models of many MiB for every block, however
  // small: tools that run thousands of blocks reach it sparingly.
  bool costly = false;
  // The family's variants that tests, fuzz targets and seed tools run, the
  // plain one first, at settings a test can afford; empty slots are null.
  std::array<const char*, 6> variants{};
  // The names `make` accepts as a user reads them, for a family that reads
  // its settings out of the name and so accepts more than `variants`
  // ("tcm-<t|f|m|h|x><0-11>, …"); null when `variants` are all of them.
  const char* accepted = nullptr;
};

// A set of rows with one shared decoder per row. A table may sit on top of
// another (`below`), which is asked first, so that the rows added on top
// never change what a name or id of the table below means: tests run fake
// codecs through the engine this way.
class CodecTable {
 public:
  explicit CodecTable(std::span<const CodecRow> rows, const CodecTable* below = nullptr)
      : rows_(rows), below_(below) {}
  CodecTable(const CodecTable&) = delete;
  CodecTable& operator=(const CodecTable&) = delete;

  std::span<const CodecRow> rows() const { return rows_; }
  // The row whose rule matches `name` (case-sensitive), or null.
  const CodecRow* Named(std::string_view name) const;
  // The row of a codec id, or null.
  const CodecRow* Row(u8 id) const;
  // A new codec for `name`, or none: the matching row's maker decides.
  std::unique_ptr<Codec> Make(const std::string& name) const;
  // The shared decoder of a codec id, or none. The first call builds the
  // decoders of every row, in row order; they live as long as the table.
  // Safe from any thread.
  const Codec* Decoder(u8 id) const;

 private:
  std::span<const CodecRow> rows_;
  const CodecTable* below_;
  mutable std::once_flag built_;
  mutable std::vector<std::unique_ptr<Codec>> decoders_;  // per row
};

// The codecs of this build, one row per CodecId in id order; kept for the
// life of the process.
const CodecTable& BuiltInCodecs();

// BuiltInCodecs().Make(name): a new codec for a name, or none.
std::unique_ptr<Codec> MakeCodec(const std::string& name);
std::unique_ptr<Codec> MakeStoreCodec();

// The shared decoder of a codec id, owned by the table for the life of the
// process; none for id 4 and ids above 6. The first call builds all six.
const Codec* DecoderFor(u8 id);

// The store codec every block falls back to; made once, kept for the life of
// the process; safe from any thread. Apart from DecoderFor(0), so that
// compressing builds no decoder.
const Codec& SharedStoreCodec();

// "store", "sorb", "tuck", "tcm", "lz", "qelbin", "qelmix", else "unknown".
const char* CodecIdName(u8 id);

// Every codec name this build accepts, for a user who named another:
// "store, sorb-e2, sorb-e0, …", row by row in id order, each row's
// `accepted` or else its variants.
std::string AcceptedCodecNames();

// A codec name as the columns show it: the matching row's `display` in
// place of its `name` ("sorb-e2" as "b-e2", "tuck" as "b-03"); a name no
// row matches, "sorb" itself included, unchanged.
std::string DisplayCodecName(const std::string& name);

// Names the planner reaches for by what they do.
// The fast coder every packing test of the probes measures with.
inline constexpr const char* kYardstickCodec = "sorb-e2";
// The strong coder of very large binary streams, and the two coders whose
// trial on a sample decides between it and kBinaryTrialCodec.
inline constexpr const char* kLargeBinaryCodec = "qelmix-p";
inline constexpr const char* kMixTrialCodec = "qelmix";
inline constexpr const char* kBinaryTrialCodec = "qelbin-b";

}  // namespace vorn
