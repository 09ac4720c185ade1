// Splitting and running isql-style SQL scripts.
#include "store/sql_script.h"

#include <stdexcept>

#include "common/string_list.h"

namespace tracer {

namespace {

// Cuts a script into statements in one pass over its characters, then runs them in order on an
// attachment. Text gathers until the current terminator, and a finished SET TERM statement changes
// that terminator for what follows instead of being returned. The word matcher ignores case and
// wants whole words, so it serves both SET TERM and the COMMIT test of the runner.
bool StartsWithWords(std::string_view text, std::initializer_list<std::string_view> words) {
  std::vector<std::string> found;
  size_t p = 0;
  for (std::string_view word : words) {
    while (p < text.size() && static_cast<unsigned char>(text[p]) <= ' ') ++p;
    if (text.size() - p < word.size() || !SameText(text.substr(p, word.size()), word)) return false;
    p += word.size();
    if (p < text.size() && static_cast<unsigned char>(text[p]) > ' ') return false;
  }
  return true;
}

// The new terminator of a "SET TERM x" statement (text without the old terminator).
std::string NewTerminator(std::string_view statement) {
  std::string rest = Trim(statement);
  // The fixed offsets hold only because the caller has already matched SET and TERM: "SET TERM ^"
  // leaves "^".
  rest = Trim(std::string_view(rest).substr(3));  // SET
  rest = Trim(std::string_view(rest).substr(4));  // TERM
  if (rest.empty()) throw std::invalid_argument("SET TERM without a terminator");
  return rest;
}

}  // namespace

std::vector<std::string> SplitSqlScript(std::string_view script) {
  std::vector<std::string> statements;
  std::string terminator = ";";
  std::string current;
  size_t p = 0;
  const size_t n = script.size();
  auto finish = [&] {
    std::string statement = Trim(current);
    current.clear();
    if (statement.empty()) return;
    if (StartsWithWords(statement, {"SET", "TERM"})) {
      terminator = NewTerminator(statement);
      return;
    }
    statements.push_back(std::move(statement));
  };
  while (p < n) {
    // Tested before comments and quotes, so the terminator wins where they begin alike. One inside
    // quoted text is never seen here, as the quote branch copies that text whole.
    if (script.compare(p, terminator.size(), terminator) == 0) {
      p += terminator.size();
      finish();
      continue;
    }
    const char c = script[p];
    if (c == '-' && p + 1 < n && script[p + 1] == '-') {
      while (p < n && script[p] != '\n') ++p;
      current += ' ';
      continue;
    }
    if (c == '/' && p + 1 < n && script[p + 1] == '*') {
      const size_t end = script.find("*/", p + 2);
      if (end == std::string_view::npos) throw std::invalid_argument("unterminated comment");
      p = end + 2;
      current += ' ';
      continue;
    }
    if (c == '\'' || c == '"') {
      size_t q = p + 1;
      while (true) {
        q = script.find(c, q);
        if (q == std::string_view::npos) throw std::invalid_argument("unterminated quoted text");
        // A doubled quote stands for one quote character inside the text, so 'it''s; ok' is copied
        // as one piece.
        if (q + 1 < n && script[q + 1] == c) {
          q += 2;
          continue;
        }
        break;
      }
      current.append(script.substr(p, q + 1 - p));
      p = q + 1;
      continue;
    }
    current += c;
    ++p;
  }
  // The last statement needs no terminator after it.
  finish();
  return statements;
}

void RunSqlScript(fb::Attachment& attachment, std::string_view script) {
  for (const std::string& statement : SplitSqlScript(script)) {
    if (StartsWithWords(statement, {"COMMIT"})) continue;
    try {
      attachment.ExecuteImmediate(statement);
    } catch (const fb::Error& e) {
      // The rethrow ends the run, so later statements are not executed; 200 characters of the
      // statement are enough to find it.
      throw fb::Error(std::string(e.what()) + " [in: " + statement.substr(0, 200) + "]");
    }
  }
}

}  // namespace tracer
