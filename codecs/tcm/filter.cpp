/*
 * Builds a block's filter stage from its header and runs the buffered framework behind the x86 and
 * dictionary filters. Encoding pulls bytes through get/read. When output runs out,
 * refillReadAndProcess tops up the 16384-byte input buffer from the source, runs forwardFilter,
 * and after the source ends drains finishForwardFilter. Decoding pushes bytes through put/write
 * into the input buffer. Whenever it is full, ReverseStep runs reverseFilter and writes the result
 * to the sink, and flush repeats steps until nothing is held.
 */
#include "codecs/tcm/filter.h"

#include <algorithm>
#include <cstring>

#include "codecs/tcm/dict_filter.h"
#include "codecs/tcm/line_wrap_filter.h"
#include "codecs/tcm/wmix_dict_filter.h"
#include "codecs/tcm/x86_filter.h"

namespace tcm {

namespace {
// The longest block the line-wrap filter folds (the rest pass unchanged).
constexpr u64 kLineWrapSegmentBytes = 33554432;
}  // namespace

std::unique_ptr<Filter> Algorithm::createFilter(Stream* stream, const FilterContext& context) {
  std::unique_ptr<Filter> wrap;
  Stream* current = stream;
  if (line_wrap_) {
    wrap = std::make_unique<LineWrapFilter>(
        stream, line_wrap_unlimited_ ? ~u64{0} : kLineWrapSegmentBytes, context.notes);
    current = wrap.get();
  }
  std::unique_ptr<Filter> second;
  if (filter_ == kFilterX86) {
    second = std::make_unique<X86AdvancedFilter>(current);
  } else if (filter_ == kFilterWmixDictionary) {
    second = std::make_unique<WmixDictionaryFilter>(current, context.dictionary_dir);
    // The dictionary's codes take the place of expected-byte coding.
    lzp_ = false;
  } else if (filter_ == kFilterWordDictionary) {
    second = std::make_unique<DictFilter>(current, context.notes);
  }
  // The line-wrap filter is the inner one, nearest the block. Filter ids other than 1, 2 and 4
  // build no second filter, so the result may be the wrap alone or null.
  if (wrap && second) return std::make_unique<FilterStack>(std::move(wrap), std::move(second));
  if (second) return second;
  return wrap;
}

u64 ByteStreamFilter::refillReadAndProcess() {
  if (!source_ended_) {
    // A short read marks the source ended. With a full input buffer, ask is 0, nothing is read,
    // and the source is not marked ended.
    const u64 ask = kBufferBytes - in_.limit;
    const u64 got = ask == 0 ? 0 : stream_->read(in_.data + in_.limit, ask);
    in_.count += got;
    in_.limit += got;
    if (got < ask) source_ended_ = true;
  }
  const u64 held = out_.limit - out_.pos;
  // Undelivered output moves to the front so the transform gets all remaining room. For example,
  // pos 10000 and limit 16384 keep 6384 bytes and free 10000.
  if (held != 0 && out_.pos != 0) std::memmove(out_.data, out_.data + out_.pos, held);
  out_.pos = 0;
  out_.limit = held;

  u64 out_count = kBufferBytes - out_.limit;
  u64 in_count = in_.count;
  const u64 room = out_count;
  forwardFilter(out_.data + out_.limit, &out_count, in_.data, &in_count);
  TCM_CHECK(out_count <= room && in_count <= in_.count);
  out_.limit += out_count;
  produced_ += out_count;
  // Consumed input slides out; per the transform contract, the unconsumed tail is offered again
  // first on the next step.
  if (in_count != 0) {
    std::memmove(in_.data, in_.data + in_count, in_.count - in_count);
    in_.count -= in_count;
    in_.limit -= in_count;
  }
  // Finishing starts only after the source ends. It is retried on later refills, with whatever
  // room is free, until it reports nothing remains.
  if (source_ended_ && !finished_ && out_.limit < kBufferBytes) {
    u64 count = kBufferBytes - out_.limit;
    const u64 free = count;
    finished_ = finishForwardFilter(out_.data + out_.limit, &count);
    TCM_CHECK(count <= free);
    out_.limit += count;
    produced_ += count;
  }
  // get treats 0 as end of data and returns -1; read stops copying.
  return out_.limit;
}

int ByteStreamFilter::get() {
  if (out_.pos >= out_.limit) [[unlikely]] {
    if (refillReadAndProcess() == 0) return -1;
  }
  return out_.data[out_.pos++];
}

u64 ByteStreamFilter::read(u8* dst, u64 n) {
  u64 copied = 0;
  while (copied < n) {
    if (out_.pos >= out_.limit && refillReadAndProcess() == 0) break;
    const u64 k = std::min(n - copied, out_.limit - out_.pos);
    std::memcpy(dst + copied, out_.data + out_.pos, k);
    out_.pos += k;
    copied += k;
  }
  return copied;
}

u64 ByteStreamFilter::ReverseStep() {
  u64 out_count = kBufferBytes;
  u64 in_count = in_.count;
  reverseFilter(out_.data, &out_count, in_.data, &in_count);
  TCM_CHECK(out_count <= kBufferBytes && in_count <= in_.count);
  stream_->write(out_.data, out_count);
  if (in_count != 0) std::memmove(in_.data, in_.data + in_count, in_.count - in_count);
  // in_.limit starts at 0, so the first put or write finds the buffer "full" and runs a step on no
  // input; that step sets the real limit.
  in_.limit = kBufferBytes;
  in_.count -= in_count;
  // Consumed plus produced bytes; flush reads 0 as a step that made no progress.
  return in_count + out_count;
}

void ByteStreamFilter::put(int c) {
  if (in_.count == in_.limit) {
    ReverseStep();
    // A step that consumed nothing from a full buffer leaves no room for the byte, so the call
    // fails.
    if (in_.count == in_.limit) CheckFailed("false");
  }
  in_.data[in_.count++] = static_cast<u8>(c);
}

void ByteStreamFilter::write(const u8* src, u64 n) {
  while (n != 0) {
    if (in_.count == in_.limit) {
      ReverseStep();
      if (in_.count == in_.limit) CheckFailed("remain != 0");
    }
    const u64 k = std::min(n, in_.limit - in_.count);
    std::memcpy(in_.data + in_.count, src, k);
    in_.count += k;
    src += k;
    n -= k;
  }
}

void ByteStreamFilter::flush() {
  while (in_.count != 0) {
    if (ReverseStep() == 0) throw Failure("tcm: filtered stream ends inside a code");
  }
}

}  // namespace tcm
