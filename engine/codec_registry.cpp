// The codec table of this build and its lookups. Each row is one codec id;
// adding a codec is one row here and its family folder.
#include "engine/codec_registry.h"

#include <cstring>

#include "codecs/bwt/sorb/codec_sorb.h"
#include "codecs/bwt/tuck/codec_tuck.h"
#include "codecs/qelbin/codec_qelbin.h"
#include "codecs/qelmix/codec_qelmix.h"
#include "codecs/tcm/codec_tcm.h"

namespace vorn {

namespace {

std::unique_ptr<Codec> MakeStoreByName(const std::string&) { return MakeStoreCodec(); }

// The shared decoders: one variant per family decodes every variant's blocks.
std::unique_ptr<Codec> SorbDecoder() { return MakeSorbCodec("sorb-e2"); }
std::unique_ptr<Codec> TuckDecoder() { return MakeTuckCodec("tuck"); }
std::unique_ptr<Codec> QelbinDecoder() { return MakeQelbinCodec("qelbin-b"); }
std::unique_ptr<Codec> QelmixDecoder() { return MakeQelmixCodec("qelmix"); }

// In CodecId order; the name rules do not overlap. fuzz/CMakeLists.txt makes
// one pair of fuzz targets per row whose `.id_name` line is followed by a
// `.rule` line, so keep that layout.
const CodecRow kRows[] = {
    {.id = CodecId::kStore,
     .id_name = "store",
     .rule = CodecNameRule::kExact,
     .name = "store",
     .make = MakeStoreByName,
     .make_decoder = MakeStoreCodec,
     .display = "store",
     .variants = {"store"}},
    {.id = CodecId::kSorb,
     .id_name = "sorb",
     .rule = CodecNameRule::kPrefix,
     .name = "sorb-",
     .make = MakeSorbCodec,
     .make_decoder = SorbDecoder,
     .display = "b-",
     .variants = {"sorb-e2", "sorb-e0", "sorb-e1"}},
    {.id = CodecId::kTuck,
     .id_name = "tuck",
     .rule = CodecNameRule::kExact,
     .name = "tuck",
     .make = MakeTuckCodec,
     .make_decoder = TuckDecoder,
     .display = "b-03",
     .variants = {"tuck"}},
    // One variant per model size at low memory levels: "tcm-max" and
    // "tcm-supermax" take memory level 11 (GiB of tables per block).
    {.id = CodecId::kTcm,
     .id_name = "tcm",
     .rule = CodecNameRule::kPrefix,
     .name = "tcm-",
     .make = MakeTcmCodec,
     .make_decoder = MakeTcmDecoder,
     .display = "m-",
     .costly = true,
     .variants = {"tcm-t1", "tcm-f0", "tcm-m0", "tcm-h0", "tcm-x1"},
     .accepted = "tcm-<t|f|m|h|x><0-11>, tcm-max, tcm-supermax"},
    {.id = CodecId::kLz, .id_name = "lz"},  // reserved: no encoder and no decoder
    {.id = CodecId::kQelbin,
     .id_name = "qelbin",
     .rule = CodecNameRule::kPrefix,
     .name = "qelbin-",
     .make = MakeQelbinCodec,
     .make_decoder = QelbinDecoder,
     .display = "qelbin-",
     .costly = true,
     .variants = {"qelbin-b", "qelbin-f", "qelbin-m"}},
    {.id = CodecId::kQelmix,
     .id_name = "qelmix",
     .rule = CodecNameRule::kPrefix,
     .name = "qelmix",  // no hyphen: "qelmix" itself is a variant
     .make = MakeQelmixCodec,
     .make_decoder = QelmixDecoder,
     .display = "qelmix",
     .costly = true,
     .variants = {"qelmix", "qelmix-t", "qelmix-b", "qelmix-p"}},
};

bool Matches(const CodecRow& row, std::string_view name) {
  switch (row.rule) {
    case CodecNameRule::kExact: return name == row.name;
    case CodecNameRule::kPrefix: return name.starts_with(row.name);
    case CodecNameRule::kNone: break;
  }
  return false;
}

}  // namespace

const CodecRow* CodecTable::Named(std::string_view name) const {
  if (below_ != nullptr) {
    if (const CodecRow* row = below_->Named(name)) return row;
  }
  for (const CodecRow& row : rows_) {
    if (Matches(row, name)) return &row;
  }
  return nullptr;
}

const CodecRow* CodecTable::Row(u8 id) const {
  if (below_ != nullptr) {
    if (const CodecRow* row = below_->Row(id)) return row;
  }
  for (const CodecRow& row : rows_) {
    if (static_cast<u8>(row.id) == id) return &row;
  }
  return nullptr;
}

std::unique_ptr<Codec> CodecTable::Make(const std::string& name) const {
  const CodecRow* row = Named(name);
  return row != nullptr && row->make != nullptr ? row->make(name) : nullptr;
}

const Codec* CodecTable::Decoder(u8 id) const {
  if (below_ != nullptr) {
    if (const Codec* decoder = below_->Decoder(id)) return decoder;
  }
  std::call_once(built_, [this] {
    decoders_.resize(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].make_decoder != nullptr) decoders_[i] = rows_[i].make_decoder();
    }
  });
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (static_cast<u8>(rows_[i].id) == id) return decoders_[i].get();
  }
  return nullptr;
}

const CodecTable& BuiltInCodecs() {
  static const CodecTable table(kRows);  // its decoders live until process exit
  return table;
}

std::unique_ptr<Codec> MakeCodec(const std::string& name) { return BuiltInCodecs().Make(name); }

const Codec* DecoderFor(u8 id) { return BuiltInCodecs().Decoder(id); }

const char* CodecIdName(u8 id) {
  const CodecRow* row = BuiltInCodecs().Row(id);
  return row != nullptr ? row->id_name : "unknown";
}

std::string AcceptedCodecNames() {
  std::string names;
  auto add = [&names](const char* text) {
    if (!names.empty()) names += ", ";
    names += text;
  };
  for (const CodecRow& row : BuiltInCodecs().rows()) {
    if (row.make == nullptr) continue;
    if (row.accepted != nullptr) {
      add(row.accepted);
      continue;
    }
    for (const char* name : row.variants) {
      if (name != nullptr) add(name);
    }
  }
  return names;
}

std::string DisplayCodecName(const std::string& name) {
  const CodecRow* row = BuiltInCodecs().Named(name);
  if (row == nullptr) return name;
  return row->display + name.substr(std::strlen(row->name));
}

}  // namespace vorn
