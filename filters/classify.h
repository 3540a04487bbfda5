// File classes: what family of streams a file joins and which codecs are
// tried on it, decided from its extension, the magic bytes at its start, or
// a scan of its content for text; a tar archive is classed by the majority
// of its members' bytes.
//
// Everything here is a pure function over caller-owned buffers. The only
// shared state is the extension table, built once on first use and
// read-only afterwards, so every function may run on any number of threads.
#pragma once

#include <functional>
#include <string>

#include "base/records.h"

namespace vorn {

// Fills buffer with exactly `length` bytes of a file starting at `offset`;
// false when it cannot. The tar walk and the code detector read past a
// file's head through it.
using ReadCallback = std::function<bool(u64 offset, u8* buffer, u64 length)>;

// "text", "executable", "media", "compressed", "binary", "code"; "unknown"
// for any other value. Never null.
const char* ClassName(FileClass file_class);

// "extension", "magic", "scan", "members"; "?" for any other value.
const char* ClassSourceName(ClassSource source);

// True and *out set when the name's extension is one of the 357 known ones;
// false (and *out untouched) otherwise.
bool ClassByExtension(const std::string& name, FileClass* out);

// True and *out set when data[0..n) starts with one of the known magic
// sequences; a check is made only when n holds every byte it compares.
bool MagicClass(const u8* data, u64 n, FileClass* out);

// Fewer than 1 % control bytes among at most 16 windows of 4 KiB spread
// over the buffer. False for n = 0.
bool LooksLikeText(const u8* data, u64 n);

// The class of a file from its name and its first n bytes: extension, then
// magic, then the text scan (text or binary). `source`, when given,
// receives the deciding rule (never kMembers).
FileClass Classify(const std::string& name, const u8* data, u64 n,
                   ClassSource* source);

// Reads exactly 512 bytes: a tar header whose checksum field matches and
// whose name is not empty. The "ustar" magic is not required.
bool TarHeaderValid(const u8* header);

// n >= 512 and the first 512 bytes are a valid tar header.
bool IsTar(const u8* data, u64 n);

// Walks a tar file of `size` bytes through `read` (which must be callable)
// and totals its regular members' bytes per class. True and *out set when
// one class holds at least half of them. `textish`, when given, is set to
// whether text and code members make up at least half of the bytes. The
// walk stops at the first unreadable or invalid header, at a member that
// runs past the end, or after 4096 regular members.
bool TarMajorityClass(u64 size, const ReadCallback& read, FileClass* out,
                      bool* textish);

namespace classify {

// Helper of the classification files: the lower-cased extension of the last
// path component ('/' or '\'), or "" when there is none: a leading dot
// (".bashrc") and a trailing dot ("name.") start no extension. Only ASCII
// A-Z are folded. (The engine's file ordering has its own notion.)
std::string Extension(const std::string& name);

}  // namespace classify
}  // namespace vorn
