// The engine's entry points: write an archive, list it, extract or test it.
//
// Each takes plain records (base/records.h) and the byte interfaces of
// base/interfaces.h, reports failure as false plus one short lower-case
// message, and fills the caller's ArchiveInfo only on success.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "base/interfaces.h"
#include "base/records.h"

namespace vorn {

class CodecTable;

// Compresses `entries` (name, folder, size, mtime filled by the caller),
// read through `reader`, into `sink`. Sets file_class, class_source,
// duplicate_of and rebuilt of the entries; part entries are appended while
// it runs and cut away again on success. On failure the sink holds an
// incomplete archive the caller must discard, and the list is spoilt.
bool Compress(std::vector<Entry>& entries, EntryReader& reader,
              const Settings& settings, ArchiveSink& sink, ArchiveInfo* info,
              std::string* error);
// The same with the codecs of `table` in place of the built-in ones.
bool Compress(const CodecTable& table, std::vector<Entry>& entries, EntryReader& reader,
              const Settings& settings, ArchiveSink& sink, ArchiveInfo* info,
              std::string* error);

// Reads the archive's tables (not its payloads) into `info`.
bool List(ArchiveSource& source, ArchiveInfo* info, std::string* error);

// Decodes every block, checks every CRC-32C and hands the members to
// `writer`. `memory` 0 = the default budget.
bool Decompress(ArchiveSource& source, int threads, EntryWriter& writer,
                ArchiveInfo* info, std::string* error,
                std::atomic<u64>* progress, const std::atomic<bool>* cancel,
                u64 memory);
// The same with the decoders of `table` in place of the built-in ones.
bool Decompress(const CodecTable& table, ArchiveSource& source, int threads,
                EntryWriter& writer, ArchiveInfo* info, std::string* error,
                std::atomic<u64>* progress, const std::atomic<bool>* cancel, u64 memory);

}  // namespace vorn
