// Replacing a file's whole content so that a crash or a power loss at any moment leaves either the old
// content or the new one, never a torn mix: the text goes to a temporary file in the same folder, is
// flushed to disk, and then renamed over the file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace orvanel::storage {

// The moments of a replacement, for tests that stop the writer there.
enum class ReplaceStep { temp_created, half_written, written, synced, renamed };

// A path that is a symbolic link is written through to the file it leads to: the temporary file
// "<name>.tmp-<pid>-<n>" lies beside that file and takes its place, so the link stays. A link is followed
// only out of a folder that no other user can write to. The temporary file is created exclusively, without
// following links, mode 0600; it then takes the replaced file's mode and, where the system allows, its
// owner and group, so a new file is 0600 and an existing one keeps its rights.
// On failure the message is the system's error text; the file is left as it was and the temporary
// file removed.
Status replace_file_contents(const std::string& path, std::string_view text,
                             const std::function<void(ReplaceStep)>& at_step = {});

// Removes the temporary files that replacements killed mid-way left beside the file, and beside the file
// its link leads to. Only this user's own regular files of that exact name form go. It must run while no
// other replacement of the same file can be under way.
void remove_stale_copies(const std::string& path);

}  // namespace orvanel::storage
