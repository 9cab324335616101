#pragma once

#include <QString>

#include <optional>

// Where the running program and its shipped files are, known before any Qt application exists.
namespace vorn::program_location
{
// Absolute path of the running executable.
QString executable_path();
QString executable_dir();

// The resource folder of an installed program (assets, CA bundle, VERSION, .env), or nothing when
// the program runs from its build tree:
//   Linux and other Unix: <prefix>/share/vorn beside <prefix>/bin
//   macOS bundle:         VORN.app/Contents/Resources
//   Windows installer:    the executable's own folder, marked by a VERSION file
std::optional<QString> packaged_resource_dir();

// The shipped assets (window icons, the CA bundle): the "assets" folder inside the packaged resource
// folder, or the source tree's assets folder when the program runs from its build tree.
QString assets_dir();

// The folder the .env file is read from: the packaged resource folder, else the parent of the
// executable's folder.
QString dotenv_path();
} // namespace vorn::program_location
