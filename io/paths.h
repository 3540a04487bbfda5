// Names and paths: which member names are safe, which file names carry the
// archive extension, where an archive goes when the user names none, and the
// passage between the engine's UTF-8 names and filesystem paths.
//
// On Linux a path is a string of bytes and the engine's names are UTF-8
// strings, so converting is copying; the rules about which names are
// acceptable live in SafeArchiveName. All functions are thread-safe and keep
// no state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorn {

// The native archive extension; ".vorn" is recognised but never produced.
inline constexpr const char* kArchiveExtension = ".qel";

// Whether a member name may be used as a relative path under a destination:
// not empty, no leading '/', no empty, "." or ".." component; and, since
// Linux paths are bytes, valid UTF-8 without NUL or other control bytes.
// ':' and '\\' are ordinary characters of a Linux name.
bool SafeArchiveName(const std::string& name);

// Why SafeArchiveName refuses `name` ("the name holds a control
// character", ...), or empty when it is safe.
std::string ArchiveNameProblem(const std::string& name);

// Whether `s` is strict UTF-8: shortest forms only, no surrogates, nothing
// above U+10FFFF.
bool ValidUtf8(std::string_view s);

// The code point of the strict UTF-8 sequence at text[i] and its length, or
// a length of 0 when the bytes there are not one (a stray or overlong
// byte, a surrogate, a cut sequence, above U+10FFFF).
// REQUIRES: i < text.size().
unsigned Utf8At(std::string_view text, size_t i, size_t* length);

// True when `name` ends in ".qel" or ".vorn", ASCII case ignored.
bool HasArchiveExtension(const std::string& name);

// The archive that compressing `input` (a path as the user typed it, '/'
// separators) makes when the user names none: the input's name with its
// last extension replaced by ".qel" (a folder keeps its whole name), in the
// same folder; never the input itself. An input ending in "." or ".." (as
// `vorn c .`) names the folder it stands for: the result is that folder's
// own name plus ".qel" in its parent, as an absolute path; "/archive.qel"
// for the root, which has no name (and which the input collection
// refuses). Looks at the disk only to tell a folder from a file and to make
// "." and ".." absolute.
std::string DefaultArchivePath(const std::string& input);

// The filesystem path of a UTF-8 name. Paths are bytes here: the name is
// taken as it is (an empty name gives an empty path) and never fails.
std::filesystem::path PathFromUtf8(const std::string& name);

// The path as a name: its parts joined by single '/' characters (a leading
// '/' kept for an absolute path). Bytes are copied as they are; whether they
// are valid UTF-8 is for the caller to check (SafeArchiveName).
std::string Utf8Name(const std::filesystem::path& path);

}  // namespace vorn
