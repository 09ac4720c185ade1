// Catalogue lint: what in a catalogue's files the loader would take without notice but decodes
// wrongly, silently drops or makes costly. `tracer-schema check` reports every finding; the
// loaders refuse a catalogue with an error before any template (and so any value) is built.
//
// Errors: unknown Type words, Size/Bit/Length outside what one value can hold (a value has at most
// 255 octets, a field reads one octet), fields beyond a Fixed parameter's Size or the listed
// octets, codes outside 0-255, two messages with one type code, two parameters with one code
// that a message looks up by code, message lists naming undefined parameters, defaults that do
// not convert, missing shared literal files, broken octet lists.
// Warnings: overlapping fields, literals beyond the field's width, keys that nothing reads,
// missing definition files, two parameters sharing a code, keywords spelled another way.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/catalogue_reader.h"

namespace tracer::model {

enum class Severity : uint8_t { Warning, Error };

struct Finding {
  Severity Level = Severity::Error;
  std::string File;
  std::string Where;  // "[.CauseValue] Bit=70", "[Codes] IAM=0x01"; empty for the whole file
  std::string Text;
};

// "error: FILE: WHERE: TEXT" (or "warning: ...").
std::string FormatFinding(const Finding& finding);

inline constexpr int32_t kMaxValueOctets = 255;  // a length octet counts up to 255
inline constexpr int32_t kMaxFieldBit = 8 * kMaxValueOctets - 1;

// How a catalogue lists the parameters of its messages (SS7: F, V, O; ISDN: F, M, O) and whether
// its fields may be ASCII. A parameter of a list that is not mandatory is found by its code.
struct CatalogueFlavour {
  std::span<const ParameterList> Lists;
  bool AllowAscii = false;
};

// Every finding of the catalogue in the directory (ending in a path separator), file by file.
std::vector<Finding> LintCatalogue(const std::string& directory, const CatalogueFlavour& flavour);

class ECatalogueLint : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ECatalogueLint listing every error finding, one per line, when there is one.
void RequireCleanCatalogue(const std::string& directory, const CatalogueFlavour& flavour);

}  // namespace tracer::model
