#pragma once
// One run of the program on a test picture, in a fresh folder as a build
// pipeline would run it, and the files it wrote there.

#include "png_writer.h"
#include "run.h"

#include <map>
#include <string>
#include <vector>

struct conversion {
    temp_dir dir;
    run_result result;

    // Writes `picture` at `picture_path` in the folder, its own folders
    // included, and runs the program there on `args` and that path.
    conversion(const std::vector<std::string>& args, const png_picture& picture,
               const std::string& picture_path = "pic.png");

    // A file of the folder by its path there; "(missing)" when there is none.
    std::string output(const std::string& path) const;

    // Every file beside the picture, by name.
    std::map<std::string, std::string> outputs() const;

  private:
    std::string picture_path_;
};

// The built-in Mega Drive converter on `picture`, saved as gfx/NAME.png.
conversion convert_megadrive(const png_picture& picture, const std::vector<std::string>& options,
                             const std::string& name = "logo");

// The path of a converter script of converters/.
std::string converter_path(const std::string& script);
