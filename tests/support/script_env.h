#pragma once
// Runs converter-script snippets in-process against a picture, the way the
// driver publishes it, and renders what they return as text.

#include "png/picture.h"
#include "png_writer.h"

#include <lua.hpp>

#include <memory>
#include <string>

// Writes the picture to a temporary file and loads it as the program does;
// throws when it does not load.
std::shared_ptr<picture> load_picture(const png_picture& picture);

class script_env {
  public:
    explicit script_env(const png_picture& picture);
    script_env(); // no picture published: img stays nil
    ~script_env();
    script_env(const script_env&) = delete;
    script_env& operator=(const script_env&) = delete;

    // Runs `code` in protected mode. The result lists the returned values,
    // separated by ", ": numbers as %.14g, strings quoted, tables as {a,b,...}
    // and nil as nil; an error gives "error: " and its message.
    std::string eval(const std::string& code);

    lua_State* state() { return L_; }
  private:
    lua_State* L_;
    std::shared_ptr<picture> picture_;
};
