/*
 * Runs the program on a freshly written test picture inside a temp_dir, then reads back what it
 * wrote. The constructor does all the work, so output() and outputs() only inspect the folder
 * afterwards.
 */
#include "conversion.h"

#include <filesystem>

conversion::conversion(const std::vector<std::string>& args, const png_picture& picture,
                       const std::string& picture_path)
    : picture_path_(picture_path)
{
    // The picture path may contain folders, as in "gfx/logo.png", and they must exist before the
    // PNG is written.
    std::filesystem::create_directories(
        std::filesystem::path(dir.file(picture_path)).parent_path());
    write_png(dir.file(picture_path), picture);
    std::vector<std::string> all = args;
    // The picture path goes last, after every option.
    all.push_back(picture_path);
    result = run_tilvert(all, dir.path);
}

std::string conversion::output(const std::string& path) const
{
    // "(missing)" stands in for an absent file, so comparing expected text against it shows the
    // absence in the failure message.
    return file_exists(dir.file(path)) ? read_file(dir.file(path)) : "(missing)";
}

std::map<std::string, std::string> conversion::outputs() const
{
    const std::filesystem::path picture = dir.file(picture_path_);
    std::map<std::string, std::string> files;
    // Reads only the picture's own folder, without recursing, and leaves out the picture itself.
    for (const auto& entry : std::filesystem::directory_iterator(picture.parent_path()))
        if (entry.path().filename() != picture.filename())
            files[entry.path().filename().string()] = read_file(entry.path().string());
    return files;
}

conversion convert_megadrive(const png_picture& picture, const std::vector<std::string>& options,
                             const std::string& name)
{
    std::vector<std::string> args{"console=megadrive"};
    args.insert(args.end(), options.begin(), options.end());
    return conversion(args, picture, "gfx/" + name + ".png");
}

std::string converter_path(const std::string& script)
{
    return std::string(TILVERT_SOURCE_DIR) + "/converters/" + script;
}
