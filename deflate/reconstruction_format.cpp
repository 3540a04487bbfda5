/*
 * Writes and reads the reconstruction data format. The encoder side collects models with addModel,
 * codes each meta block's corrections in an InflexPredictionEncoder between
 * beginMetaBlockWithModel and endMetaBlock, and appends each block's coded bytes. finish then puts
 * the bit-packed header in front of those bytes. The decoder parses the header once, in its
 * constructor, and gives every meta block its own model plus byte and inflated offsets;
 * beginMetaBlock then points an InflexPredictionDecoder at one block's slice of the borrowed data.
 */
#include "deflate/reconstruction_format.h"

#include <algorithm>

namespace inflex {

// ------------------------------------------------------ prediction coders

void InflexPredictionEncoder::start(const InflexPredictionModel& model,
                                    const InflexParameters& params, u32 modelIndex) {
  model_ = model;
  params_ = params;
  modelIndex_ = modelIndex;
  // The memory stream, bit writer and coder are each built on the one before, so they are created
  // in this order and end tears them down in reverse.
  stream_ = std::make_unique<MemStream>();
  bits_ = std::make_unique<BitOutputStream>(*stream_);
  coder_ = std::make_unique<ArithmeticEncoder>(*bits_);
  model_.setEncoderStream(coder_.get());
}

std::vector<u8> InflexPredictionEncoder::end() {
  // The model is detached first so nothing codes after the flush. The coder then flushes into the
  // bit writer before the bit writer flushes into the stream, and only then are the bytes taken.
  model_.setEncoderStream(nullptr);
  coder_->flush();
  coder_.reset();
  bits_->flush();
  bits_.reset();
  std::vector<u8> bytes = stream_->take();
  stream_.reset();
  return bytes;
}

void InflexPredictionDecoder::start(const InflexPredictionModel& model,
                                    const InflexParameters& params, const std::vector<u8>& data,
                                    u64 offset, u64 size) {
  model_ = model;
  params_ = params;
  stream_ = std::make_unique<MemStream>(data, offset, size);
  bits_ = std::make_unique<BitInputStream>(*stream_);
  // held is the number of bytes from offset to the end of the data, or 0 when offset lies past it.
  // The coder gets the smaller of held and size, so exhausted() reports a section that is
  // truncated or shorter than recorded.
  const u64 held = data.size() - std::min<u64>(offset, data.size());
  coder_ = std::make_unique<ArithmeticDecoder>(*bits_, std::min(size, held));
  model_.setDecoderStream(coder_.get());
}

void InflexPredictionDecoder::end() {
  model_.setDecoderStream(nullptr);
  coder_.reset();
  bits_.reset();
  stream_.reset();
}

// ------------------------------------------------------------ meta encoder

u32 InflexMetaEncoder::addModel(const InflexStatisticsCounter& counters,
                                const InflexParameters& params) {
  modelType m;
  // The codec is filled from the counters first, and the model is then built from the same
  // counters through that codec.
  m.codec.read(counters);
  m.model.read(counters, m.codec);
  m.params = params;
  models_.push_back(std::move(m));
  // Indices count up from 0 in call order, and several meta blocks may start with the same index.
  return static_cast<u32>(models_.size() - 1);
}

bool InflexMetaEncoder::beginMetaBlockWithModel(InflexPredictionEncoder& encoder, u32 modelIndex) {
  if (modelIndex >= models_.size()) return false;
  const modelType& m = models_[modelIndex];
  encoder.start(m.model, m.params, modelIndex);
  return true;
}

bool InflexMetaEncoder::endMetaBlock(InflexPredictionEncoder& encoder, u64 inflatedSize) {
  if (encoder.modelIndex() >= models_.size()) return false;
  const std::vector<u8> bytes = encoder.end();
  // Records the block's model, coded byte count and inflated size; finish places the coded bytes
  // after the header in block order.
  metaBlocks_.push_back({encoder.modelIndex(), bytes.size(), inflatedSize});
  coded_.insert(coded_.end(), bytes.begin(), bytes.end());
  return true;
}

std::vector<u8> InflexMetaEncoder::finish() {
  MemStream header;
  BitOutputStream out(header);
  // A reserved 0 bit comes first, then a 1 when there are two or more blocks, followed by the
  // count less 2 as a VLI; a single block costs no count.
  out.put(0, 1);
  const bool many = metaBlocks_.size() > 1;
  out.put(many ? 1 : 0, 1);
  if (many) out.putVLI(metaBlocks_.size() - 2);
  for (size_t i = 0; i < metaBlocks_.size(); ++i) {
    // The header repeats the model for every block, even when blocks share a model index.
    modelType& m = models_[metaBlocks_[i].modelIndex];
    const InflexParameters& p = m.params;
    // Every block but the first is preceded by a two-bit separator of value 3, which the parser
    // checks after the previous block's sizes.
    if (i > 0) out.put(3, 2);
    // The model section is left out only when all three codec parts are default and the parameters
    // are zlib compatible; the reader then rebuilds the default model and never sees
    // chainDepthLog2.
    const bool present = !(m.codec.blockDefault && m.codec.treeCodeDefault &&
                           m.codec.tokenDefault && p.zlibCompatible);
    out.put(present ? 1 : 0, 1);
    out.put(p.level & 15, 4);
    out.put(p.memLevel & 15, 4);
    // For windowBits 8 to 15, the low three bits equal windowBits minus 8, which the reader
    // restores by adding 8; for example, 15 is written as 7.
    out.put(p.windowBits & 7, 3);
    if (present) {
      out.put(p.zlibCompatible ? 1 : 0, 1);
      if (!p.zlibCompatible) {
        out.put(p.hasVeryFarMatches ? 1 : 0, 1);
        out.put(p.hasMatchesToStart ? 1 : 0, 1);
      }
      out.put(p.chainDepthLog2 & 15, 4);
      // The codec and model are coded into a separate section with their own arithmetic coder.
      // After flushing, the section's byte length is written and then its bytes, so the reader can
      // cut it out exactly.
      MemStream section;
      BitOutputStream sectionBits(section);
      ArithmeticEncoder coder(sectionBits);
      m.model.setEncoderStream(&coder);
      m.codec.writeToStream(coder);
      m.model.writeToStream(m.codec);
      m.model.setEncoderStream(nullptr);
      coder.flush();
      sectionBits.flush();
      out.putVLI(section.data().size());
      out.putBytes(section.data().data(), section.data().size());
    }
    // Sizes are stored for all blocks but the last; the reader gives the last block whatever
    // remains.
    if (i + 1 < metaBlocks_.size()) {
      out.putVLI(metaBlocks_[i].codedSize);
      out.putVLI(metaBlocks_[i].inflatedSize);
    }
  }
  // The flush ends the header on a byte boundary, which is where the first coded section starts.
  out.flush();
  std::vector<u8> data = header.take();
  data.insert(data.end(), coded_.begin(), coded_.end());
  return data;
}

// ------------------------------------------------------------ meta decoder

InflexMetaDecoder::InflexMetaDecoder(const std::vector<u8>& data, u64 totalInflatedSize)
    : data_(data), totalInflatedSize_(totalInflatedSize) {
  failed_ = !parse();
}

bool InflexMetaDecoder::parse() {
  if (data_.empty()) return false;
  MemStream source(data_);
  BitInputStream in(source);
  if (in.get(1) != 0) return false;
  u64 count = 1;
  if (in.get(1) != 0) {
    const u64 more = in.getVLI();
    // Every meta block takes at least 12 header bits: a count the data
    // cannot hold is damage, not a reason to allocate.
    if (more > data_.size() * 8 / 12) return false;
    count = more + 2;
  }
  for (u64 i = 0; i < count; ++i) {
    modelType m;
    InflexParameters& p = m.params;
    // Fields the header does not carry get the same fixed values for every block.
    p.zlibCompatible = false;
    p.strategy = 0;
    p.huffStrategy = 0;
    p.hasFarLength3Matches = false;
    const bool present = in.get(1) != 0;
    p.level = static_cast<u8>(in.get(4));
    p.memLevel = static_cast<u8>(in.get(4));
    p.windowBits = static_cast<u8>(in.get(3) + 8);
    if (present) {
      p.zlibCompatible = in.get(1) != 0;
      if (!p.zlibCompatible) {
        p.hasVeryFarMatches = in.get(1) != 0;
        p.hasMatchesToStart = in.get(1) != 0;
      }
      p.chainDepthLog2 = static_cast<u8>(in.get(4));
      const u64 size = in.getVLI();
      // A section longer than the whole input is rejected, and a short copy means the data ended
      // early.
      if (size > data_.size()) return false;
      MemStream section;
      if (in.copyBytesTo(section, size) != size) return false;
      section.seek(0);
      BitInputStream sectionBits(section);
      ArithmeticDecoder coder(sectionBits, size);
      m.codec.readFromStream(coder);
      m.model.setDecoderStream(&coder);
      m.model.readFromStream(m.codec);
      m.model.setDecoderStream(nullptr);
      // A coder that ran past the section's size has produced made-up bits, so the model is
      // refused.
      if (coder.exhausted()) return false;
    } else {
      // An absent section means zlib-compatible parameters and the default codec, which is the
      // only case in which finish omits it.
      p.zlibCompatible = true;
      m.codec.initDefault();
      m.model.readFromStream(m.codec);
    }
    models_.push_back(std::move(m));
    metaBlockInfo b;
    // Each decoded block gets its own model, indexed by its block number.
    b.modelIndex = static_cast<u32>(i);
    if (i + 1 < count) {
      b.codedSize = in.getVLI();
      b.inflatedSize = in.getVLI();
      // The separator after every block but the last must read 3; anything else fails the parse.
      if (in.get(2) != 3) {
        metaBlocks_.push_back(b);
        return false;
      }
    }
    metaBlocks_.push_back(b);
  }
  // Skips to the byte boundary where the header's flush ended, so coded offsets start at the next
  // whole byte.
  in.skip((8 - in.bitPos() % 8) % 8);
  u64 coded = in.bitPos() / 8;
  u64 inflated = 0;
  for (size_t i = 0; i < metaBlocks_.size(); ++i) {
    metaBlockInfo& b = metaBlocks_[i];
    b.codedOffset = coded;
    b.inflatedOffset = inflated;
    if (i + 1 < metaBlocks_.size()) {
      // Each earlier block must fit in both the bytes left and the inflated total left. inflated
      // never exceeds the total here, so the subtraction cannot wrap. Example: a first block of
      // 500 with a total of 800 leaves 300 for the last block, while a total of 499 fails.
      if (b.codedSize > data_.size() - std::min<u64>(coded, data_.size()) ||
          b.inflatedSize > totalInflatedSize_ - inflated) {
        return false;
      }
      coded += b.codedSize;
      inflated += b.inflatedSize;
    } else {
      // The last block takes the rest of the bytes, or 0 bytes if the header already reached the
      // end.
      b.codedSize = coded < data_.size() ? data_.size() - coded : 0;
      b.inflatedSize = totalInflatedSize_ - inflated;
    }
  }
  return true;
}

bool InflexMetaDecoder::beginMetaBlock(InflexPredictionDecoder& decoder, InflexParameters& out,
                                       u64 index) const {
  if (index >= metaBlocks_.size()) return false;
  const metaBlockInfo& b = metaBlocks_[index];
  if (b.modelIndex >= models_.size()) return false;
  const modelType& m = models_[b.modelIndex];
  out = m.params;
  // The decoder is limited to this block's byte range within the borrowed data.
  decoder.start(m.model, m.params, data_, b.codedOffset, b.codedSize);
  return true;
}

}  // namespace inflex
