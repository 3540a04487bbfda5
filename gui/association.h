// The per-user file association: makes ".qel" and ".vorn" files open in
// this program for the current user, and undoes it, through the
// freedesktop files every desktop reads:
//   <data>/mime/packages/ondrel-archive.xml   the MIME type and its globs
//   <data>/applications/ondrel.desktop        the program and its command
//   <data>/icons/hicolor/scalable/apps/ondrel.svg
//   <config>/mimeapps.list                    the default application
// where <data> is $XDG_DATA_HOME (else ~/.local/share) and <config> is
// $XDG_CONFIG_HOME (else ~/.config).
//
// Registering again changes nothing when nothing moved (files whose bytes
// are already right are not rewritten). Unregistering removes exactly what
// registering wrote: the three files only when they carry our mark, and
// in mimeapps.list only our own line (and a section header left empty by
// it). Nothing is written through a symbolic link, and no file that this
// program did not write is replaced or removed: such a file makes
// registration fail before anything is written.
#pragma once

#include <string>

namespace vorn::gui {

inline constexpr const char* kMimeType = "application/x-ondrel-archive";
inline constexpr const char* kDesktopId = "ondrel.desktop";

struct AssociationPaths {
  std::string data_home;    // $XDG_DATA_HOME or ~/.local/share
  std::string config_home;  // $XDG_CONFIG_HOME or ~/.config
};

// From the environment; relative XDG values are ignored, as the XDG base
// directory rules require. Empty fields when HOME is unset too.
AssociationPaths AssociationPathsFromEnvironment();

// Writes the association for `program` (the absolute path of this
// executable). Always fills *message with a text for the user. With
// `refresh`, runs update-mime-database and update-desktop-database on the
// user's folders where those tools exist (without a shell, the folder as
// their one argument), and fails with their output when one of them
// exits with an error or the rebuilt MIME database does not map "*.qel"
// and "*.vorn" to kMimeType; the written files then stay in place.
bool RegisterAssociation(const AssociationPaths& paths, const std::string& program,
                         bool refresh, std::string* message);

// Removes what RegisterAssociation wrote. False when a file of ours could
// not be removed, mimeapps.list could not be rewritten, or (with
// `refresh`) a cache tool exited with an error.
bool UnregisterAssociation(const AssociationPaths& paths, bool refresh, std::string* message);

// The Exec= value of the desktop entry: the program path quoted as the
// desktop entry format wants, then " %f".
std::string DesktopExecLine(const std::string& program);

}  // namespace vorn::gui
