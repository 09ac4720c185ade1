#include "model/catalogue_reader.h"

#include "common/int_conv.h"
#include "common/words.h"
#include "platform/program_dir.h"

namespace tracer::model {

std::vector<std::string> SplitNameList(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && InSet(DefaultWordDelimiters, text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !InSet(DefaultWordDelimiters, text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string CatalogueDirectory(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string FormatFileName(std::string_view pattern, std::string_view name) {
  std::string out;
  bool used = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out.push_back(pattern[i]);
      continue;
    }
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (next == '%') {
      out.push_back('%');
    } else if ((next == 's' || next == 'S') && !used) {
      out.append(name);
      used = true;
    } else {
      throw EConvertError("Format '" + std::string(pattern) + "' invalid or incompatible with argument");
    }
    ++i;
  }
  return out;
}

std::string DefinitionPath(std::string_view parametersPath, std::string_view pattern,
                           std::string_view name) {
  return NativePath(CatalogueDirectory(parametersPath) + FormatFileName(pattern, name));
}

std::string UpperCase(std::string_view text) { return detail::UpperAscii(text); }

int32_t CodeValue(const std::string& path, std::string_view key, const std::string& value) {
  int32_t code = 0;
  if (!TryStrToInt(value, code)) {
    throw EConvertError("'" + value + "' is not a valid integer value ([Codes] " + std::string(key) + " in " +
                        path + ")");
  }
  return code;
}

}  // namespace tracer::model
