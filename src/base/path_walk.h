// The host's part of Walk (internal to the base module): visits the entries of one folder in
// byte order of name, recursing into sub-folders, never following a link.
#pragma once

#include <functional>
#include <string>

#include "base/path.h"

namespace qel::path {

Status walkFolder(const std::string& dir,
                  const std::function<Status(const std::string&, FileType)>& visit);

}  // namespace qel::path
