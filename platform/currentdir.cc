/*
 * Queries the working directory through the non-throwing overload, falling back to "." on failure.
 */
#include "platform/currentdir.h"

#include <filesystem>
#include <system_error>

std::string CurrentDirectory() {
  std::error_code error;
  std::filesystem::path here = std::filesystem::current_path(error);
  return error ? std::string(".") : here.string();
}
