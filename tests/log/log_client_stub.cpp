// A log-server client for tests: "accept:<file>" takes every line (and notes it in <file>),
// "refuse:<file>" notes it and refuses it, so the caller writes it to its own file.
#include <cstdio>
#include <cstring>
#include <string>

namespace {
std::string g_mode;
std::string g_record;
}  // namespace

extern "C" {
unsigned char DLL_Initialize(const char* params, int version) {
  const std::string text = params;
  const size_t colon = text.find(':');
  g_mode = text.substr(0, colon);
  g_record = colon == std::string::npos ? "" : text.substr(colon + 1);
  return version == 500 ? 1 : 0;
}

void DLL_Finalize() {
  if (FILE* f = std::fopen(g_record.c_str(), "a")) {
    std::fputs("finalized\n", f);
    std::fclose(f);
  }
}

unsigned char DLL_MessageToLogServer(double time, const char* exe, const char* module,
                                     const char* prefix, const char* text) {
  if (FILE* f = std::fopen(g_record.c_str(), "a")) {
    std::fprintf(f, "%s|%s|%s|%s|%d\n", exe, module, prefix, text, time > 0 ? 1 : 0);
    std::fclose(f);
  }
  return g_mode == "accept" ? 1 : 0;
}
}
