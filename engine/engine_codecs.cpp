/*
 * Routes codec lookups to the registry first, then to a mutex-guarded table of test codecs kept
 * both by name and by id. RegisterTestCodec fills both maps together, and MakeStreamCodec and
 * BlockDecoder read them. Each test codec keeps one decoder, made at registration, whose pointer
 * BlockDecoder hands out to every caller.
 */
#include "engine/engine_codecs.h"

#include <map>
#include <mutex>

namespace vorn {

namespace {

struct TestCodec {
  std::function<std::unique_ptr<Codec>()> make;
  std::unique_ptr<Codec> decoder;  // shared, like the registry's
};

struct TestCodecs {
  std::mutex mutex;
  std::map<std::string, u8> ids;
  std::map<u8, TestCodec> by_id;
};

TestCodecs& Tests() {
  static TestCodecs* codecs = new TestCodecs;  // never destroyed: no exit order
  return *codecs;
}

}  // namespace

std::unique_ptr<Codec> MakeStreamCodec(const std::string& name) {
  if (auto codec = MakeCodec(name)) return codec;
  TestCodecs& tests = Tests();
  std::lock_guard<std::mutex> lock(tests.mutex);
  auto it = tests.ids.find(name);
  if (it == tests.ids.end()) return nullptr;
  // The id found in `ids` always has an entry in `by_id`, since registration adds both together,
  // so operator[] here never inserts.
  return tests.by_id[it->second].make();
}

const Codec* BlockDecoder(u8 id) {
  if (const Codec* codec = DecoderFor(id)) return codec;
  TestCodecs& tests = Tests();
  std::lock_guard<std::mutex> lock(tests.mutex);
  auto it = tests.by_id.find(id);
  return it == tests.by_id.end() ? nullptr : it->second.decoder.get();
}

const Codec& SharedStoreCodec() {
  // A function-local static is built on the first call, and C++11 makes that first initialization
  // thread-safe.
  static const std::unique_ptr<Codec> store = MakeStoreCodec();
  return *store;
}

bool RegisterTestCodec(const std::string& name, u8 id,
                       std::function<std::unique_ptr<Codec>()> make) {
  if (id <= 6 || DecoderFor(id) != nullptr || MakeCodec(name) != nullptr) return false;
  std::unique_ptr<Codec> decoder = make();
  // Checking Id() means BlockDecoder(id) never returns a codec that reports another id.
  if (decoder == nullptr || decoder->Id() != id) return false;
  TestCodecs& tests = Tests();
  std::lock_guard<std::mutex> lock(tests.mutex);
  // One name per id and one id per name; registering the same pair again
  // keeps the first registration.
  auto named = tests.ids.find(name);
  if (named != tests.ids.end()) return named->second == id;
  if (tests.by_id.count(id) != 0) return false;
  tests.ids[name] = id;
  tests.by_id[id] = TestCodec{std::move(make), std::move(decoder)};
  return true;
}

}  // namespace vorn
